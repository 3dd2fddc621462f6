// The envelope of the XML messages sent to the agent host, built in pieces.
// Senders keep their own line breaks and indentation, so no piece carries a
// newline; callers join them. Every attribute value is escaped, so a value
// holding '&', '<', '>' or '"' cannot break the message or add attributes.
#ifndef VNLX_COMMON_ENVELOPE_H
#define VNLX_COMMON_ENVELOPE_H

#include <string>

// Who sends: requests for configuration and settings...
#define ENVELOPE_REQUEST_SRCID   "00010292ZODO-3V979956-O9VO-6474-ZOZO"
#define ENVELOPE_REQUEST_SRCTYPE "CCGI"
// ...and the product's own notifications and reports.
#define ENVELOPE_REPORT_SRCID    "R84ARED1-E5Z9-4u34-D77O-3V988374UR57"
#define ENVELOPE_REPORT_SRCTYPE  "PDT_Varnell_for_Linux"

enum EnvelopeSender { ENVELOPE_REQUEST, ENVELOPE_REPORT };
enum EnvelopeOperation { ENVELOPE_GET, ENVELOPE_SET, ENVELOPE_VIEW };

// value with & < > " replaced by their entity references.
std::string envelopeEscape(const std::string &value);

// <Message SrcID="…" SrcType="…" DstID="" DstType="VNLX_Entity" Session="1" Locale="">
std::string envelopeStartTag(EnvelopeSender sender);
// </Message>
std::string envelopeEndTag();

// <Get ID="…">, <Set ID="…"> or <View ID="…">
std::string operationStartTag(EnvelopeOperation op, const std::string &id);
// </Get>, </Set> or </View>
std::string operationEndTag(EnvelopeOperation op);

// <Parameter ID="…" Value="…"/>
std::string parameterElement(const std::string &id, const std::string &value);

// A whole request for the agent host's settings named id, one tag a line:
// the request envelope, <Get ID="id">, </Get>, </Message>, each ending "\n".
std::string envelopeGetRequest(const std::string &id);

#endif
