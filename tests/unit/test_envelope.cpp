// The message envelope: exact texts, and values that cannot break a message.
#include "common/envelope.h"
#include "platform/libxmlface/xmlface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

std::string utf8(const XMLCh *text)
{
    char *s = XMLString::transcode(text);
    std::string out = s;
    XMLString::release(&s);
    return out;
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

// An element's attributes, in document order.
Attrs attributesOf(DOMNode *element)
{
    Attrs out;
    DOMNamedNodeMap *attrs = element->getAttributes();
    for (XMLSize_t i = 0; i < attrs->getLength(); i++)
        out.emplace_back(utf8(attrs->item(i)->getNodeName()), utf8(attrs->item(i)->getNodeValue()));
    return out;
}

DOMNodeList *elementsNamed(CXMLObject &doc, const char *tag)
{
    XMLCh *name = XMLString::transcode(tag);
    DOMNodeList *list = doc.getDocument()->getElementsByTagName(name);
    XMLString::release(&name);
    return list;
}

TEST(Envelope, StartTagsAreExact)
{
    EXPECT_EQ(envelopeStartTag(ENVELOPE_REQUEST),
              "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" "
              "DstID=\"\" DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">");
    EXPECT_EQ(envelopeStartTag(ENVELOPE_REPORT),
              "<Message SrcID=\"R84ARED1-E5Z9-4u34-D77O-3V988374UR57\" "
              "SrcType=\"PDT_Varnell_for_Linux\" "
              "DstID=\"\" DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">");
    EXPECT_EQ(envelopeEndTag(), "</Message>");
}

TEST(Envelope, ConfigurationRequestIsByteExact)
{
    std::string msg = envelopeStartTag(ENVELOPE_REQUEST) + "\n" +
                      operationStartTag(ENVELOPE_GET, "CheckConfigFile") + "\n" +
                      operationEndTag(ENVELOPE_GET) + "\n" + envelopeEndTag() + "\n";
    EXPECT_EQ(msg, "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" "
                   "DstID=\"\" DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
                   "<Get ID=\"CheckConfigFile\">\n</Get>\n</Message>\n");
}

TEST(Envelope, OperationsAndParametersWithPlainValuesAreUnchanged)
{
    EXPECT_EQ(operationStartTag(ENVELOPE_SET, "VmtSettings"), "<Set ID=\"VmtSettings\">");
    EXPECT_EQ(operationEndTag(ENVELOPE_SET), "</Set>");
    EXPECT_EQ(operationStartTag(ENVELOPE_VIEW, "VmtVirusLog"), "<View ID=\"VmtVirusLog\">");
    EXPECT_EQ(operationEndTag(ENVELOPE_VIEW), "</View>");
    EXPECT_EQ(parameterElement("CountryCode", "49"), "<Parameter ID=\"CountryCode\" Value=\"49\"/>");
    EXPECT_EQ(parameterElement("Reason", ""), "<Parameter ID=\"Reason\" Value=\"\"/>");
}

TEST(Envelope, MarkupInValuesArrivesEscapedAndWellFormed)
{
    const std::string url = "http://upd.example/get?a=1&b=<2>";
    const std::string inject = "x\" Injected=\"1";
    const std::string already = "&amp;";  // a value, not markup: kept as typed
    EXPECT_EQ(envelopeEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    EXPECT_EQ(parameterElement("Source", url),
              "<Parameter ID=\"Source\" Value=\"http://upd.example/get?a=1&amp;b=&lt;2&gt;\"/>");

    std::string msg = envelopeStartTag(ENVELOPE_REPORT) + "\n\t" +
                      operationStartTag(ENVELOPE_SET, "Odd\"<&>Id") + "\n\t\t" +
                      parameterElement("Reason", url) + "\n\t\t" +
                      parameterElement("Id\"<>&", inject) + "\n\t\t" +
                      parameterElement("Raw", already) + "\n\t" + operationEndTag(ENVELOPE_SET) +
                      "\n" + envelopeEndTag();

    std::unique_ptr<CXMLObject> doc;
    try {
        doc.reset(new CXMLObject(msg.c_str(), 1, false, false, "UTF-8",
                                 XMLFormatter::UnRep_CharRef, true, false));
    } catch (const CXMLObjectException &e) {
        FAIL() << e.getMessage() << "\n" << msg;
    }
    DOMNodeList *ops = elementsNamed(*doc, "Set");
    ASSERT_EQ(ops->getLength(), 1u);
    EXPECT_EQ(attributesOf(ops->item(0)), (Attrs{{"ID", "Odd\"<&>Id"}}));

    DOMNodeList *params = elementsNamed(*doc, "Parameter");
    ASSERT_EQ(params->getLength(), 3u);
    const Attrs expected[] = {{{"ID", "Reason"}, {"Value", url}},
                              {{"ID", "Id\"<>&"}, {"Value", inject}},
                              {{"ID", "Raw"}, {"Value", already}}};
    for (XMLSize_t i = 0; i < 3; i++) {
        EXPECT_EQ(attributesOf(params->item(i)), expected[i]) << "parameter " << i;
        EXPECT_EQ(params->item(i)->getFirstChild(), nullptr);
    }
}

} // namespace
