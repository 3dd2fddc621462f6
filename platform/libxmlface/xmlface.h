// XML object and messaging library: a parsed XML document, and the message
// exchange with the agent host. Shared by the product, the configuration
// library and the agent host.
#ifndef VNLX_PLATFORM_XMLFACE_H
#define VNLX_PLATFORM_XMLFACE_H

#include <string>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/framework/XMLFormatter.hpp>

// The agent host listens here; one exchange per connection.
#define VNLX_ENTITY_SOCKET "/opt/Corvane/VarnellLinux/VNLX.tmp/entity.sock"

class CXMLObjectException {
public:
    explicit CXMLObjectException(const std::string &message) : m_message(message) {}
    std::string getMessage() const { return m_message; }

private:
    std::string m_message;
};

class CXMLObject {
public:
    enum InputKind {
        INPUT_TEXT = 1,  // the text of a whole document
        INPUT_FILE = 2,  // the path of a file holding the document
    };

    // Parses the input without validation. Throws CXMLObjectException when
    // the input is not a well-formed document.
    CXMLObject(const char *input, int inputKind, bool, bool, const char *encoding,
               xercesc::XMLFormatter::UnRepFlags, bool, bool);
    virtual ~CXMLObject();

    CXMLObject(const CXMLObject &) = delete;
    CXMLObject &operator=(const CXMLObject &) = delete;

    // The object keeps ownership.
    xercesc::DOMDocument *getDocument();

private:
    xercesc::DOMDocument *m_document;
};

class CMessenger {
public:
    CMessenger();
    ~CMessenger();

    // Sends the message to the agent host and waits up to 10 seconds for the
    // whole reply. 1: delivered and answered, *reply is a malloc'd text the
    // caller frees. 0: no agent host, no answer in time, or a reply longer
    // than 16 MiB (logged as an error); *reply untouched.
    int sendMsg(const std::string &msg, char **reply);
};

#endif
