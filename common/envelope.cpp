/*
 * Builds the XML message envelope for the agent host as separate tag strings, each without a
 * newline, escaping every attribute value before inserting it. Only envelopeGetRequest joins
 * pieces, putting one tag on each line.
 */
#include "common/envelope.h"

namespace {

// Tag name of an operation; any value outside the enum falls to "Get".
const char *operationName(EnvelopeOperation op)
{
    switch (op) {
    case ENVELOPE_SET:
        return "Set";
    case ENVELOPE_VIEW:
        return "View";
    case ENVELOPE_GET:
    default:
        return "Get";
    }
}

} // namespace

// Each special character becomes a longer entity, so the result is never shorter than the input,
// hence the reservation of its size: a"b& becomes a&quot;b&amp;.
std::string envelopeEscape(const std::string &value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string envelopeStartTag(EnvelopeSender sender)
{
    // Any sender other than ENVELOPE_REPORT gets the request identity.
    const bool report = sender == ENVELOPE_REPORT;
    return std::string("<Message SrcID=\"") +
           envelopeEscape(report ? ENVELOPE_REPORT_SRCID : ENVELOPE_REQUEST_SRCID) +
           "\" SrcType=\"" +
           envelopeEscape(report ? ENVELOPE_REPORT_SRCTYPE : ENVELOPE_REQUEST_SRCTYPE) +
           "\" DstID=\"\" DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">";
}

std::string envelopeEndTag()
{
    return "</Message>";
}

std::string operationStartTag(EnvelopeOperation op, const std::string &id)
{
    return std::string("<") + operationName(op) + " ID=\"" + envelopeEscape(id) + "\">";
}

std::string operationEndTag(EnvelopeOperation op)
{
    return std::string("</") + operationName(op) + ">";
}

std::string parameterElement(const std::string &id, const std::string &value)
{
    return "<Parameter ID=\"" + envelopeEscape(id) + "\" Value=\"" + envelopeEscape(value) +
           "\"/>";
}

std::string envelopeGetRequest(const std::string &id)
{
    return envelopeStartTag(ENVELOPE_REQUEST) + "\n" + operationStartTag(ENVELOPE_GET, id) +
           "\n" + operationEndTag(ENVELOPE_GET) + "\n" + envelopeEndTag() + "\n";
}
