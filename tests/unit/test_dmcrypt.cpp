// The "!CRYPT!" scrambler: its DES against OpenSSL's, its texts decoded
// independently with the reference DES, round trips, and hostile records
// decoded from exact-size heap buffers so that the sanitizer sees any
// access past them.
#include "common/des.h"
#include "common/dmcrypt.h"

#include <gtest/gtest.h>

#include <openssl/des.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

time_t s_now;

time_t fakeTime(time_t *out)
{
    if (out)
        *out = s_now;
    return s_now;
}

class DmCrypt : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_now = 1700000000;
        dmcryptSetTimeSource(fakeTime);
    }
    void TearDown() override { dmcryptSetTimeSource(nullptr); }
};

unsigned char reverseBits(unsigned char b)
{
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r = static_cast<unsigned char>(r | (0x80u >> i));
    return r;
}

// Standard DES with every key, input and output byte bit-reversed.
void referenceDes(const unsigned char key[8], const unsigned char in[8], unsigned char out[8],
                  bool encrypt)
{
    DES_cblock k, i, o;
    for (int n = 0; n < 8; ++n) {
        k[n] = reverseBits(key[n]);
        i[n] = reverseBits(in[n]);
    }
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    DES_ecb_encrypt(&i, &o, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    for (int n = 0; n < 8; ++n)
        out[n] = reverseBits(o[n]);
}

std::string saltFor(time_t t)
{
    srand(static_cast<unsigned>(t));
    char s[16];
    snprintf(s, sizeof s, "%03d", rand() % 1000);
    return s;
}

std::string scramble(const std::string &password)
{
    std::vector<char> out(4096);
    int n = dm_encryptString(password.c_str(), out.data(), static_cast<int>(out.size()));
    EXPECT_GT(n, 0);
    return std::string(out.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// Unscrambles from a heap buffer of exactly the text's size.
std::string unscramble(const std::string &text, int *result = nullptr)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    int n = dm_decryptString(buf.data());
    if (result)
        *result = n;
    // The result is the length; the text may hold NUL bytes of its own.
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    EXPECT_LE(len, text.size());
    EXPECT_EQ('\0', buf[len]);
    return std::string(buf.data(), len);
}

std::string hex(const unsigned char *bytes, size_t n)
{
    std::string s;
    char d[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(d, sizeof d, "%02X", bytes[i]);
        s += d;
    }
    return s;
}

bool isUpperHex(const std::string &s)
{
    return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Decodes a scrambled text without the scrambler's own code (only its key),
// checking every field of every record; returns the plain data, salt
// included, or "<error>" on a format fault.
std::string referenceDecode(const std::string &text)
{
    const std::string prefix = "!CRYPT!";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return "<error> prefix";
    unsigned char key[8];
    dm_scramblerKey(key);
    std::string plain;
    size_t pos = prefix.size();
    while (pos <= text.size()) {
        size_t end = text.find('!', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string rec = text.substr(pos, end - pos);
        pos = end + 1;
        if (rec.size() < 11 || !isUpperHex(rec.substr(1)))
            return "<error> record " + rec;
        size_t blocks = static_cast<size_t>(rec[0] - '0');
        size_t len = std::stoul(rec.substr(1, 2), nullptr, 16);
        if (len < 1 || len > 64 || blocks != (len + 7) / 8 || rec.size() != 11 + 16 * blocks)
            return "<error> header " + rec;
        std::vector<unsigned char> chunk(8 * blocks);
        for (size_t b = 0; b < blocks; ++b) {
            unsigned char cipher[8];
            for (size_t i = 0; i < 8; ++i)
                cipher[i] = static_cast<unsigned char>(
                    std::stoul(rec.substr(3 + 16 * b + 2 * i, 2), nullptr, 16));
            referenceDes(key, cipher, &chunk[8 * b], false);
        }
        for (size_t i = len; i < chunk.size(); ++i)
            if (chunk[i] != 0)
                return "<error> padding " + rec;
        uint32_t sum = 0x4F627A3B;
        for (size_t i = 0; i + 4 <= len; i += 4) {
            uint32_t word;
            memcpy(&word, &chunk[i], 4);    // x86-64: little-endian
            sum ^= word;
        }
        char digits[9];
        snprintf(digits, sizeof digits, "%08X", sum);
        if (rec.substr(3 + 16 * blocks) != digits)
            return "<error> checksum " + rec;
        plain.append(reinterpret_cast<const char *>(chunk.data()), len);
    }
    return plain;
}

TEST(Des, AgreesWithBitReversedReferenceDes)
{
    // The published known answer (key 133457799BBCDFF1, 0123456789ABCDEF ->
    // 85E813540F0AB405) in this bit order...
    const unsigned char stdKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char stdIn[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char stdOut[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    unsigned char key[8], in[8], expect[8], got[8];
    for (int i = 0; i < 8; ++i) {
        key[i] = reverseBits(stdKey[i]);
        in[i] = reverseBits(stdIn[i]);
        expect[i] = reverseBits(stdOut[i]);
    }
    DesSchedule ks;
    desSetKey(&ks, key);
    desEncryptBlock(&ks, in, got);
    EXPECT_EQ(hex(expect, 8), hex(got, 8));
    // The scrambler's one-call form: key schedule and one block.
    memset(got, 0, sizeof got);
    dm_encryptBlock(key, in, got);
    EXPECT_EQ(hex(expect, 8), hex(got, 8));

    // ...and a spread of keys and blocks, both directions, parity bits set
    // at random.
    std::mt19937 gen(20240611);
    for (int n = 0; n < 300; ++n) {
        for (int i = 0; i < 8; ++i) {
            key[i] = static_cast<unsigned char>(gen());
            in[i] = static_cast<unsigned char>(gen());
        }
        if (n == 0)
            memset(key, 0, 8);
        if (n == 1)
            memset(in, 0xFF, 8);
        desSetKey(&ks, key);
        referenceDes(key, in, expect, true);
        desEncryptBlock(&ks, in, got);
        ASSERT_EQ(hex(expect, 8), hex(got, 8)) << "encrypt, vector " << n;
        referenceDes(key, in, expect, false);
        desDecryptBlock(&ks, in, got);
        ASSERT_EQ(hex(expect, 8), hex(got, 8)) << "decrypt, vector " << n;
    }
}

TEST(DeriveKey, EachCharacterReachesItsOwnAndLaterKeyBytes)
{
    // A change in the i-th character of a phrase changes the running value
    // from step i on, so it shows up in the key bytes of steps i..4 (offsets
    // 0, 4, 2, 6; the first phrase in the low byte) and nowhere else.
    const int offsets[4] = {0, 4, 2, 6};
    const std::string p1 = "abcdEFGH", p2 = "ijklMNOPq";
    unsigned char base[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dm_deriveKey(base, p1.c_str(), p2.c_str());
    for (int phrase = 0; phrase < 2; ++phrase) {
        for (int i = 0; i < 6; ++i) {
            std::string a = p1, b = p2;
            (phrase == 0 ? a : b)[static_cast<size_t>(i)] ^= 0x21;
            unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            dm_deriveKey(key, a.c_str(), b.c_str());
            unsigned char want[8];
            memcpy(want, base, 8);
            for (int step = i; step < 4; ++step)
                want[offsets[step] + phrase] ^= 0x21;
            EXPECT_EQ(hex(want, 8), hex(key, 8)) << "phrase " << phrase + 1 << " char " << i;
        }
    }

    // Two empty phrases leave the initial block as it is; one that ends
    // early contributes zeros while the other goes on.
    unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dm_deriveKey(key, "", "");
    const unsigned char initial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(hex(initial, 8), hex(key, 8));
    unsigned char shortKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char zeroKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dm_deriveKey(shortKey, "ab", "wxyz");
    dm_deriveKey(zeroKey, "ab\0\0", "wxyz");
    EXPECT_EQ(hex(zeroKey, 8), hex(shortKey, 8));
}

TEST_F(DmCrypt, TextsHaveTheRecordLayoutAndSizes)
{
    struct Case {
        std::string password;
        std::vector<size_t> records;    // length of each record
    };
    const Case cases[] = {
        {"", {27}},
        {"p", {27}},
        {std::string(32, 'a'), {91}},
        {std::string(61, 'b'), {139}},
        {std::string(62, 'c'), {139, 27}},
        {std::string(125, 'd'), {139, 139}},
        {std::string(200, 'e'), {139, 139, 139, 43}},
        {"p\xC3\xA4ss w\xC3\xB6rd \xE6\x97\xA5\xE6\x9C\xAC \xFF\x80\x01", {75}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password.size());
        size_t expectLen = 7;
        for (size_t r : c.records)
            expectLen += r + 1;
        expectLen -= 1;

        std::vector<char> out(expectLen + 2, 'Z');
        int n = dm_encryptString(c.password.c_str(), out.data(), static_cast<int>(out.size()));
        ASSERT_EQ(static_cast<int>(expectLen), n);
        std::string text(out.data());
        EXPECT_EQ(expectLen, text.size());
        EXPECT_EQ(saltFor(s_now) + c.password, referenceDecode(text));
        size_t pos = 7;
        for (size_t r : c.records) {
            EXPECT_EQ(r, text.find('!', pos) == std::string::npos ? text.size() - pos
                                                                  : text.find('!', pos) - pos);
            pos += r + 1;
        }

        // The size asked for covers the terminator; data ending exactly on a
        // chunk boundary ask for one byte more.
        bool wholeChunks = (3 + c.password.size()) % 64 == 0;
        EXPECT_EQ(-static_cast<int>(expectLen + 1 + (wholeChunks ? 1 : 0)),
                  dm_encryptString(c.password.c_str(), out.data(), 0));
    }
}

TEST_F(DmCrypt, TooSmallBufferIsLeftUntouched)
{
    for (size_t len : {size_t{32}, size_t{61}, size_t{62}}) {
        SCOPED_TRACE(len);
        const std::string password(len, 'q');
        std::vector<char> probe(1);
        int need = -dm_encryptString(password.c_str(), probe.data(), 0);
        ASSERT_GT(need, 0);

        std::vector<char> out(static_cast<size_t>(need - 1), 'Z');
        EXPECT_EQ(-need, dm_encryptString(password.c_str(), out.data(), need - 1));
        EXPECT_EQ(std::string(out.size(), 'Z'), std::string(out.begin(), out.end()));

        out.assign(static_cast<size_t>(need), 'Z');
        EXPECT_GT(dm_encryptString(password.c_str(), out.data(), need), 0);
    }
    std::vector<char> out(200, 'Z');
    EXPECT_EQ(0, dm_encryptString(nullptr, out.data(), 200));
    EXPECT_EQ(0, dm_encryptString("x", nullptr, 200));
    EXPECT_EQ(0, dm_encryptString("x", out.data(), -1));
    EXPECT_EQ(std::string(200, 'Z'), std::string(out.begin(), out.end()));
    EXPECT_EQ(-1, dm_decryptString(nullptr));
}

TEST_F(DmCrypt, RoundTripsForManySaltsAndLengths)
{
    std::vector<std::string> passwords = {
        "", "a", "ab", "abc", "secret",
        "p\xC3\xA4ss w\xC3\xB6rd \xE6\x97\xA5\xE6\x9C\xAC",
        std::string("\xFF\x80\x7F\x01 high", 9),
    };
    for (size_t len : {31, 32, 60, 61, 62, 63, 64, 125, 126, 127, 300}) {
        std::string p;
        for (size_t i = 0; i < len; ++i)
            p += static_cast<char>(1 + (i * 37) % 255);
        passwords.push_back(p);
    }
    std::string multiByte;
    for (int i = 0; i < 40; ++i)
        multiByte += "\xE3\x81\x82";    // 120 bytes of one kana, two records
    passwords.push_back(multiByte);

    for (time_t t : {time_t{0}, time_t{1700000000}, time_t{1700000001}, time_t{2000000000}}) {
        s_now = t;
        for (const std::string &p : passwords) {
            SCOPED_TRACE(::testing::Message() << "time " << t << ", length " << p.size());
            std::string text = scramble(p);
            EXPECT_EQ(saltFor(t) + p, referenceDecode(text));
            int n = 0;
            EXPECT_EQ(p, unscramble(text, &n));
            EXPECT_EQ(static_cast<int>(p.size()), n);
        }
    }
}

// The "!CRYPTB!" pair takes any bytes, NULs and '!' included, with the
// records of the "!CRYPT!" form; each pair refuses the other's texts.
TEST_F(DmCrypt, BufferFormRoundTripsAnyBytes)
{
    std::mt19937 gen(7);
    std::string random(300, '\0');
    for (char &c : random)
        c = static_cast<char>(gen() % 256);
    const std::string inputs[] = {
        "", std::string(1, '\0'), std::string("a\0b\0\0", 5), std::string(61, '\0'),
        std::string("!!\0!", 4) + std::string(58, 'x'), random, "no NUL at all",
    };
    for (const std::string &in : inputs) {
        SCOPED_TRACE(::testing::Message() << "length " << in.size());
        char probe;
        int need = -dm_encryptBuffer(in.data(), static_cast<int>(in.size()), &probe, 0);
        ASSERT_GT(need, 0);
        std::vector<char> out(static_cast<size_t>(need));
        int n = dm_encryptBuffer(in.data(), static_cast<int>(in.size()), out.data(), need);
        ASSERT_GT(n, 0);
        std::string text(out.data(), static_cast<size_t>(n));
        EXPECT_EQ(strlen(out.data()), static_cast<size_t>(n));
        EXPECT_EQ(text.compare(0, 8, "!CRYPTB!"), 0) << text;
        if (in.find('\0') == std::string::npos) {
            EXPECT_EQ("!CRYPT!" + text.substr(8), scramble(in));
        }

        std::vector<char> buf(out.data(), out.data() + n + 1);
        int len = dm_decryptBuffer(buf.data());
        ASSERT_EQ(len, static_cast<int>(in.size()));
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), in);
        EXPECT_EQ(buf[static_cast<size_t>(len)], '\0');

        int result = -1;
        EXPECT_EQ(unscramble(text, &result), "");
        EXPECT_EQ(result, 0);
    }
    std::string plain = scramble("secret");
    std::vector<char> buf(plain.begin(), plain.end());
    buf.push_back('\0');
    EXPECT_EQ(dm_decryptBuffer(buf.data()), 0);
    EXPECT_EQ(buf[0], '\0');

    char out[200];
    EXPECT_EQ(dm_encryptBuffer("x", -1, out, sizeof out), 0);
    EXPECT_EQ(dm_encryptBuffer(nullptr, 1, out, sizeof out), 0);
    EXPECT_EQ(dm_encryptBuffer("x", 1, nullptr, sizeof out), 0);
    EXPECT_EQ(dm_decryptBuffer(nullptr), -1);
}

TEST_F(DmCrypt, SaltFollowsTheSecond)
{
    s_now = 1700000000;
    std::string first = scramble("secret");
    EXPECT_EQ(first, scramble("secret"));
    s_now += 1;
    ASSERT_NE(saltFor(s_now - 1), saltFor(s_now));
    std::string second = scramble("secret");
    EXPECT_NE(first, second);
    EXPECT_EQ("secret", unscramble(first));
    EXPECT_EQ("secret", unscramble(second));
}

TEST_F(DmCrypt, AlteredChecksumGivesTheRecordsLeadingCharacters)
{
    // One record of 35 plain bytes: the output is its first 35 characters,
    // less the three that stand where the salt would be.
    std::string text = scramble(std::string(32, 'k'));
    text.back() = text.back() == '0' ? '1' : '0';
    EXPECT_EQ(text.substr(7 + 3, 32), unscramble(text));

    // Second record of two altered: the first still decodes.
    const std::string password(100, 'm');
    text = scramble(password);
    size_t second = text.find('!', 7) + 1;
    text.back() = text.back() == '0' ? '1' : '0';
    size_t len2 = 3 + password.size() - 64;
    EXPECT_EQ(password.substr(0, 61) + text.substr(second, len2), unscramble(text));

    // Lower-case digits are read as well.
    text = scramble("Mixed Case");
    for (size_t i = 7; i < text.size(); ++i)
        text[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    EXPECT_EQ("Mixed Case", unscramble(text));
}

TEST_F(DmCrypt, TextWithoutPrefixBecomesEmpty)
{
    for (const char *text : {"plainpassword", "!CRYPT", "CRYPT!1234", "", "!crypt!108"}) {
        int n = -1;
        EXPECT_EQ("", unscramble(text, &n)) << text;
        EXPECT_EQ(0, n) << text;
    }
}

// A 19-character record "840" + one block that claims 64 plain bytes: the
// missing blocks and checksum read as zeros, and the block is chosen so that
// the checksum of the 64 decoded bytes is exactly 0, i.e. it "matches".
std::string forgedShortRecord()
{
    unsigned char key[8];
    dm_scramblerKey(key);
    const unsigned char zero[8] = {};
    unsigned char d0[8];
    referenceDes(key, zero, d0, false);
    uint32_t w0, w1;
    memcpy(&w0, d0, 4);
    memcpy(&w1, d0 + 4, 4);
    // Seven blocks of D(0) XOR to one; the first block cancels the rest.
    uint32_t first = 0x4F627A3B ^ w0 ^ w1;
    unsigned char plain[8] = {};
    memcpy(plain, &first, 4);
    unsigned char cipher[8];
    referenceDes(key, plain, cipher, true);
    return "840" + hex(cipher, 8);
}

TEST_F(DmCrypt, ShortAndMalformedRecordsStayInBounds)
{
    const std::string genuine = scramble(std::string(32, 'g'));    // one record
    const std::string record = genuine.substr(7);
    const std::string forged = forgedShortRecord();
    // Ten of them would decode to 637 bytes from a 206-byte text.
    std::string manyForged = "!CRYPT!" + forged, manyExpect = forged.substr(3);
    for (int i = 0; i < 9; ++i) {
        manyForged += "!" + forged;
        manyExpect += forged;
    }

    struct Case {
        std::string text, expect;
    };
    const Case cases[] = {
        {"!CRYPT!", ""},
        {"!CRYPT!!!!", ""},
        {"!CRYPT!hello", "lo"},                       // passes through, less the salt
        {"!CRYPT!9ABCDEF", "CDEF"},                   // '9' is no block count
        {"!CRYPT!1", ""},                             // 1 or 2 bytes: all salt
        {"!CRYPT!x!!y", "y"},
        {"!CRYPT!abc!108", "108"},                    // short, zeros do not check
        {"!CRYPT!abc!1081A", "1081A"},                // first L characters, capped
        {"!CRYPT!abc!840", "840"},
        {"!CRYPT!abc!2FF0123", "2FF0123"},            // L above 64
        {"!CRYPT!abc!3100000000", "3100000000"},      // L does not fit B
        {"!CRYPT!abc!0004F627A3B!000", ""},           // empty records
        {"!CRYPT!" + std::string(200, 'Z'), std::string(136, 'Z')},    // first 139
        {"!CRYPT!" + record.substr(0, 20), record.substr(3, 17)},
        {"!CRYPT!" + record.substr(0, 60), record.substr(3, 32)},
        {"!CRYPT!abc!" + record, saltFor(s_now) + std::string(32, 'g')},    // salt already dropped
        {"!CRYPT!" + forged, forged.substr(3)},
        {manyForged, manyExpect},
    };
    for (const Case &c : cases) {
        int n = -1;
        EXPECT_EQ(c.expect, unscramble(c.text, &n)) << c.text;
        EXPECT_EQ(static_cast<int>(c.expect.size()), n) << c.text;
    }
    // The forged record really does pass the checksum: it decodes once its
    // missing characters are written out.
    std::string full = forged + std::string(128 - 16, '0') + "00000000";
    EXPECT_EQ(61u, unscramble("!CRYPT!" + full).size());
}

TEST_F(DmCrypt, KeyMaterialIsFrozen)
{
    // Made once by this scrambler; stored texts such as the built-in default
    // administrator password depend on the key material staying as it is.
    s_now = 1700000000;
    const std::string frozen =
        "!CRYPT!31314360C507909B4EBE9B918A16F71A38EDFCAE9436F20B1E94123256D";
    EXPECT_EQ(frozen, scramble("frozen key check"));
    EXPECT_EQ("frozen key check", unscramble(frozen));
}

} // namespace
