// The configuration document's single values: a root element "Document",
// its "Group" elements named by Type, and their "P" elements named by Name
// and holding Value. This one source is built into the program and into the
// XML configuration library, so their getValue and putValue cannot differ.
#include "common/config_store.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "platform/libxmlface/xmlface.h"

using namespace xercesc;

namespace {

// A delivered value holds at most this many bytes, so the 2052-byte buffer
// always stays terminated.
const size_t VALUE_BUFFER_BYTES = 2052;
const size_t VALUE_MAX_BYTES = VALUE_BUFFER_BYTES - 1;
// An existing entry takes at most this many UTF-16 units of a new value.
const size_t PUT_BUFFER_UNITS = 2048;
const size_t PUT_MAX_UNITS = PUT_BUFFER_UNITS - 1;
const XMLSize_t TRANSCODER_BLOCK_SIZE = 2048;

const XMLCh ATTR_TYPE[] = u"Type";
const XMLCh ATTR_NAME[] = u"Name";
const XMLCh ATTR_VALUE[] = u"Value";
const XMLCh ELEMENT_P[] = u"P";

struct XercesRelease {
    void operator()(XMLCh *p) const { XMLString::release(&p); }
    void operator()(char *p) const { XMLString::release(&p); }
};
typedef std::unique_ptr<XMLCh, XercesRelease> XercesText;
typedef std::unique_ptr<char, XercesRelease> LocalText;

// Keeps the parser initialised for the length of one conversion; in a
// process that already holds it this only moves the reference count.
class ParserUse {
public:
    ParserUse() { XMLPlatformUtils::Initialize(); }
    ~ParserUse() { XMLPlatformUtils::Terminate(); }
    ParserUse(const ParserUse &) = delete;
    ParserUse &operator=(const ParserUse &) = delete;
};

std::unique_ptr<XMLTranscoder> makeUtf8Transcoder()
{
    XercesText encoding(XMLString::transcode("UTF-8"));
    XMLTransService::Codes result;
    return std::unique_ptr<XMLTranscoder>(XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
        encoding.get(), result, TRANSCODER_BLOCK_SIZE));
}

// The DOM text in the local character set, for messages; never throws.
std::string localText(const XMLCh *text)
{
    if (!text)
        return std::string();
    try {
        LocalText local(XMLString::transcode(text));
        return local ? std::string(local.get()) : std::string();
    } catch (...) {
        return std::string("?");
    }
}

// Names are compared without regard to case in the local character set. A
// DOM text that the local character set cannot hold equals no local text.
bool sameName(const XMLCh *domText, const char *text)
{
    try {
        LocalText local(XMLString::transcode(domText));
        return local && strcasecmp(local.get(), text) == 0;
    } catch (const XMLException &) {
        return false;
    }
}

DOMElement *firstElementChild(DOMNode *parent, const char *name, const XMLCh *attribute,
                              const char *attributeValue)
{
    for (DOMNode *n = parent->getFirstChild(); n; n = n->getNextSibling()) {
        if (n->getNodeType() != DOMNode::ELEMENT_NODE || !sameName(n->getNodeName(), name))
            continue;
        DOMElement *e = static_cast<DOMElement *>(n);
        // A missing attribute reads as the empty text.
        if (!attribute || sameName(e->getAttribute(attribute), attributeValue))
            return e;
    }
    return nullptr;
}

// Only the first Group of the type is ever searched or changed.
DOMElement *findGroup(CXMLObject *object, const char *group)
{
    DOMDocument *document = object->getDocument();
    if (!document)
        return nullptr;
    DOMElement *root = firstElementChild(document, "Document", nullptr, nullptr);
    if (!root)
        return nullptr;
    return firstElementChild(root, "Group", ATTR_TYPE, group);
}

// Reports the exception being handled on standard error. Called from a
// handler; anything it does not know goes on to the caller.
void reportException()
{
    try {
        throw;
    } catch (const SAXParseException &e) {
        fprintf(stderr, "\nFatal Error at file %s, line %llu, qk_char1 %llu\n  Message: %s\n",
                localText(e.getSystemId()).c_str(),
                static_cast<unsigned long long>(e.getLineNumber()),
                static_cast<unsigned long long>(e.getColumnNumber()),
                localText(e.getMessage()).c_str());
    } catch (const XMLException &e) {
        fprintf(stderr, "An error occurred during creation of output transcoder. Msg is:%s\n",
                localText(e.getMessage()).c_str());
    } catch (const CXMLObjectException &e) {
        fprintf(stderr, "Cann't build a DBQuery Object!%s\n", e.getMessage().c_str());
    } catch (const DOMException &e) {
        // Not an XMLException in this parser: without its own handler a DOM
        // error would end the process.
        fprintf(stderr, "An error occurred while changing the document. Msg is:%s\n",
                localText(e.getMessage()).c_str());
    } catch (const OutOfMemoryException &) {
        fputs("An error occurred: out of memory\n", stderr);
    } catch (const std::bad_alloc &) {
        fputs("An error occurred: out of memory\n", stderr);
    }
}

} // namespace

void configTrace(int level, const char *function, const char *format, ...)
{
    if (level > g_iDbgLevel)
        return;
    printf("[%s - %s] ", "config.o", function);
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    fflush(nullptr);
}

int utf8ToXMLCh(const char *source, XMLCh *dest, size_t maxUnits)
{
    ParserUse use;
    std::unique_ptr<XMLTranscoder> transcoder = makeUtf8Transcoder();
    if (!transcoder)
        return 1;
    const size_t length = strlen(source);
    if (length == 0 || maxUnits == 0)
        return 0;
    // The transcoder notes each unit's source size here; two bytes a unit.
    std::vector<unsigned char> sizes(maxUnits * 2, 0);
    XMLSize_t eaten = 0;
    transcoder->transcodeFrom(reinterpret_cast<const XMLByte *>(source), length, dest, maxUnits,
                              eaten, sizes.data());
    return 0;
}

int domStringToUtf8(const XMLCh *source, char *dest, size_t maxBytes)
{
    ParserUse use;
    std::unique_ptr<XMLTranscoder> transcoder = makeUtf8Transcoder();
    if (!transcoder)
        return 1;
    const XMLSize_t length = source ? XMLString::stringLen(source) : 0;
    if (length == 0 || maxBytes == 0)
        return 0;
    XMLSize_t eaten = 0;
    transcoder->transcodeTo(source, length, reinterpret_cast<XMLByte *>(dest), maxBytes, eaten,
                            XMLTranscoder::UnRep_Throw);
    return 0;
}

extern "C" void setDebugLevel(int level)
{
    g_iDbgLevel = level;
}

extern "C" int getValue(CXMLObject *object, const char *group, const char *key, char **value,
                        int *len)
{
    configTrace(5, "getValue", "Enter\n");
    if (!value)
        return -1;
    // A caller that looks at the pointer instead of the result still sees
    // the failure.
    *value = nullptr;
    if (!object || !group || !key)
        return -1;

    char *buffer = nullptr;
    try {
        DOMElement *g = findGroup(object, group);
        DOMElement *p = g ? firstElementChild(g, "P", ATTR_NAME, key) : nullptr;
        if (!p)
            return -1;

        buffer = static_cast<char *>(calloc(VALUE_BUFFER_BYTES, 1));
        if (!buffer)
            return -1;
        const XMLCh *text = p->getAttribute(ATTR_VALUE);
        if (len)
            *len = static_cast<int>(XMLString::stringLen(text));
        if (domStringToUtf8(text, buffer, VALUE_MAX_BYTES) == 0) {
            *value = buffer;
            return 0;
        }
    } catch (...) {
        reportException();
    }
    // Nothing half-converted is handed out, and the buffer is not lost.
    free(buffer);
    if (len)
        *len = 0;
    return -1;
}

extern "C" int putValue(CXMLObject *object, const char *group, const char *key, const char *value)
{
    configTrace(5, "putValue", "Enter\n");
    if (!object || !group || !key || !value)
        return -1;
    try {
        DOMElement *g = findGroup(object, group);
        if (!g)
            return -1;
        DOMElement *p = firstElementChild(g, "P", ATTR_NAME, key);
        if (p) {
            XMLCh converted[PUT_BUFFER_UNITS] = {};
            if (utf8ToXMLCh(value, converted, PUT_MAX_UNITS) != 0)
                return -1;
            p->setAttribute(ATTR_VALUE, converted);
            return 0;
        }

        // A new entry keeps the whole value. UTF-8 never needs more UTF-16
        // units than it has bytes. The value is converted from UTF-8 here
        // too, so a new entry and a changed one hold the same text.
        const size_t length = strlen(value);
        std::vector<XMLCh> converted(length + 1, 0);
        if (utf8ToXMLCh(value, converted.data(), length) != 0)
            return -1;
        XercesText name(XMLString::transcode(key));
        DOMElement *added = g->getOwnerDocument()->createElement(ELEMENT_P);
        added->setAttribute(ATTR_NAME, name.get());
        added->setAttribute(ATTR_VALUE, converted.data());
        g->appendChild(added);
        return 0;
    } catch (...) {
        reportException();
    }
    return -1;
}
