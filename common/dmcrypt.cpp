// The "!CRYPT!" password form. See dmcrypt.h for the layout.
#include "common/dmcrypt.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/des.h"

namespace {

const char kTextPrefix[] = "!CRYPT!";
const char kBufferPrefix[] = "!CRYPTB!";
const size_t kSaltLen = 3;
const size_t kChunk = 64;            // plain bytes per record
const size_t kRecordMax = 139;       // 11 + 16 * 8 characters
const uint32_t kChecksumStart = 0x4F627A3B;

// The key material. Changing any of it makes every stored "!CRYPT!" text
// unreadable, the built-in default administrator password included.
const unsigned char kInitialBlock[8] = {0xB3, 0x76, 0xC2, 0x2A, 0x83, 0xB3, 0x58, 0x0B};
const char kPhrase1[] = ";cOi3_S+hoNV^~kc";
const char kPhrase2[] = "wAn9yId-+sPG%vOt@";
const uint16_t kDeriveStart = 0xF889;
const uint16_t kDeriveMix = 0x9788;
static_assert(sizeof kPhrase1 == 16 + 1 && sizeof kPhrase2 == 17 + 1,
              "pass phrase lengths are part of the stored form");

DmTimeSource s_timeSource = time;

const char kHexDigits[] = "0123456789ABCDEF";

size_t blocksFor(size_t len)
{
    return (len + 7) / 8;
}

// Size needed, terminator included, for a password of `len` bytes. Whole
// chunks are counted with a separator each, so when the data end exactly on
// a chunk boundary one byte more is asked for than is written.
size_t requiredSize(size_t prefixLen, size_t len)
{
    size_t n = kSaltLen + len;
    size_t size = prefixLen + 140 * (n / kChunk);
    size_t rest = n % kChunk;
    size += rest ? 12 + 16 * blocksFor(rest) : 1;
    return size;
}

uint32_t checksum(const unsigned char *plain, size_t len)
{
    uint32_t sum = kChecksumStart;
    for (size_t i = 0; i + 4 <= len; i += 4)
        sum ^= static_cast<uint32_t>(plain[i]) | static_cast<uint32_t>(plain[i + 1]) << 8 |
               static_cast<uint32_t>(plain[i + 2]) << 16 |
               static_cast<uint32_t>(plain[i + 3]) << 24;
    return sum;
}

char *putHex(char *p, uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return p + digits;
}

// Either case; any other character, the padding NUL included, counts as 0.
uint32_t hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint32_t>(c - 'a' + 10);
    return 0;
}

uint32_t readHex(const char *p, int digits)
{
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i)
        value = value << 4 | hexDigit(p[i]);
    return value;
}

void makeSchedule(DesSchedule *schedule)
{
    unsigned char key[8];
    dm_scramblerKey(key);
    desSetKey(schedule, key);
    explicit_bzero(key, sizeof key);
}

// Appends the record of `len` plain bytes (1 to 64); `chunk` holds them
// zero-filled to whole blocks.
char *putRecord(char *p, const DesSchedule *schedule, const unsigned char *chunk, size_t len)
{
    size_t blocks = blocksFor(len);
    *p++ = static_cast<char>('0' + blocks);
    p = putHex(p, static_cast<uint32_t>(len), 2);
    for (size_t b = 0; b < blocks; ++b) {
        unsigned char cipher[8];
        desEncryptBlock(schedule, chunk + 8 * b, cipher);
        for (unsigned char byte : cipher)
            p = putHex(p, byte, 2);
    }
    return putHex(p, checksum(chunk, len), 8);
}

// Decodes one record. `record` is a zero-filled 140-byte copy of the piece,
// of which `textLen` characters are real, so a short record reads zeros
// where its characters are missing. Points *out at the decoded bytes, or at
// the record's own text when it does not decode, and returns their count.
size_t decodeRecord(const DesSchedule *schedule, const char *record, size_t textLen,
                    unsigned char plain[kChunk], const char **out)
{
    unsigned first = static_cast<unsigned char>(record[0]);
    int blocks = static_cast<int>(first) - '0';
    size_t len = readHex(record + 1, 2);
    *out = record;
    if (first >= '9' || len > kChunk || static_cast<int>(blocksFor(len)) != blocks)
        return textLen;

    for (int b = 0; b < blocks; ++b) {
        unsigned char cipher[8];
        for (int i = 0; i < 8; ++i)
            cipher[i] = static_cast<unsigned char>(readHex(record + 3 + 16 * b + 2 * i, 2));
        desDecryptBlock(schedule, cipher, plain + 8 * b);
    }
    // A genuine record is always longer than its plain bytes; one that would
    // decode to more bytes than its own text is forged, and accepting it
    // would let the output outgrow the buffer it is written back into.
    if (checksum(plain, len) == readHex(record + 3 + 16 * blocks, 8) && len <= textLen) {
        *out = reinterpret_cast<const char *>(plain);
        return len;
    }
    return len < textLen ? len : textLen;
}

} // namespace

void dm_deriveKey(unsigned char *key, const char *phrase1, const char *phrase2)
{
    static const int kOffsets[4] = {0, 4, 2, 6};
    const unsigned char *a = reinterpret_cast<const unsigned char *>(phrase1);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(phrase2);
    uint16_t running = kDeriveStart;
    for (int step = 0; step < 4 && (*a || *b); ++step) {
        unsigned ca = *a;
        unsigned cb = *b;
        if (*a)
            ++a;
        if (*b)
            ++b;
        running = static_cast<uint16_t>(running ^ (ca + 256 * cb) ^ kDeriveMix);
        key[kOffsets[step]] ^= static_cast<unsigned char>(running & 0xFF);
        key[kOffsets[step] + 1] ^= static_cast<unsigned char>(running >> 8);
    }
}

void dm_scramblerKey(unsigned char key[8])
{
    memcpy(key, kInitialBlock, sizeof kInitialBlock);
    dm_deriveKey(key, kPhrase1, kPhrase2);
}

void dmcryptSetTimeSource(DmTimeSource source)
{
    s_timeSource = source ? source : time;
}

namespace {

// The scrambled form of len bytes behind prefix, as dm_encryptString
// describes its result.
int scramble(const char *prefix, const unsigned char *in, size_t len, char *out, int outSize)
{
    size_t prefixLen = strlen(prefix);
    size_t need = requiredSize(prefixLen, len);
    if (need > INT_MAX)
        return 0;    // the size could not even be reported
    if (static_cast<size_t>(outSize) < need)
        return -static_cast<int>(need);

    srand(static_cast<unsigned>(s_timeSource(nullptr)));
    int r = rand() % 1000;
    const unsigned char salt[kSaltLen] = {static_cast<unsigned char>('0' + r / 100),
                                          static_cast<unsigned char>('0' + r / 10 % 10),
                                          static_cast<unsigned char>('0' + r % 10)};

    DesSchedule schedule;
    makeSchedule(&schedule);
    char *p = out;
    memcpy(p, prefix, prefixLen);
    p += prefixLen;
    size_t total = kSaltLen + len;
    unsigned char chunk[kChunk];
    for (size_t pos = 0; pos < total; pos += kChunk) {
        if (pos)
            *p++ = '!';
        size_t n = total - pos < kChunk ? total - pos : kChunk;
        memset(chunk, 0, sizeof chunk);
        for (size_t i = 0; i < n; ++i) {
            size_t k = pos + i;
            chunk[i] = k < kSaltLen ? salt[k] : in[k - kSaltLen];
        }
        p = putRecord(p, &schedule, chunk, n);
    }
    *p = '\0';
    explicit_bzero(chunk, sizeof chunk);
    explicit_bzero(&schedule, sizeof schedule);
    return static_cast<int>(p - out);
}

// Unscrambles buf in place: the plain bytes followed by a terminator;
// returns their count. -1 for null; a text without prefix is emptied and
// gives 0.
int unscramble(const char *prefix, char *buf)
{
    if (!buf)
        return -1;
    if (strncmp(buf, prefix, strlen(prefix)) != 0) {
        buf[0] = '\0';
        return 0;
    }
    DesSchedule schedule;
    makeSchedule(&schedule);
    // Outputs are written back over the text already read: no output is
    // longer than its record, so writing never overtakes reading.
    size_t w = 0;
    size_t r = strlen(prefix);
    bool saltPending = true;
    unsigned char plain[kChunk];
    while (buf[r]) {
        if (buf[r] == '!') {
            ++r;
            continue;
        }
        size_t start = r;
        while (buf[r] && buf[r] != '!')
            ++r;
        size_t textLen = r - start < kRecordMax ? r - start : kRecordMax;
        char record[kRecordMax + 1] = {};
        memcpy(record, buf + start, textLen);

        const char *out;
        size_t n = decodeRecord(&schedule, record, textLen, plain, &out);
        if (saltPending && n > 0) {
            size_t drop = n < kSaltLen ? n : kSaltLen;
            out += drop;
            n -= drop;
            saltPending = false;
        }
        memcpy(buf + w, out, n);
        w += n;
        explicit_bzero(record, sizeof record);
    }
    buf[w] = '\0';
    explicit_bzero(plain, sizeof plain);
    explicit_bzero(&schedule, sizeof schedule);
    return static_cast<int>(w);
}

} // namespace

extern "C" int dm_encryptString(const char *in, char *out, int outSize)
{
    if (!in || !out || outSize < 0)
        return 0;
    return scramble(kTextPrefix, reinterpret_cast<const unsigned char *>(in), strlen(in), out,
                    outSize);
}

extern "C" int dm_decryptString(char *buf)
{
    return unscramble(kTextPrefix, buf);
}

extern "C" int dm_encryptBuffer(const char *in, int inLen, char *out, int outSize)
{
    if (!in || !out || inLen < 0 || outSize < 0)
        return 0;
    return scramble(kBufferPrefix, reinterpret_cast<const unsigned char *>(in),
                    static_cast<size_t>(inLen), out, outSize);
}

extern "C" int dm_decryptBuffer(char *buf)
{
    return unscramble(kBufferPrefix, buf);
}

extern "C" void dm_encryptBlock(const unsigned char key[8], const unsigned char in[8],
                                unsigned char out[8])
{
    DesSchedule schedule;
    desSetKey(&schedule, key);
    desEncryptBlock(&schedule, in, out);
    explicit_bzero(&schedule, sizeof schedule);
}
