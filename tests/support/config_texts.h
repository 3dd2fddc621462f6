// Configuration texts the tests exchange with the product: the exact
// requests of the configuration fetch, and a small configuration file.
#ifndef VNLX_TESTS_CONFIG_TEXTS_H
#define VNLX_TESTS_CONFIG_TEXTS_H

#include <string>

// The request for one part of the agent host's configuration.
inline std::string configRequest(const std::string &id)
{
    return "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
           "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
           "<Get ID=\"" + id + "\">\n"
           "</Get>\n"
           "</Message>\n";
}

// A loadable configuration file whose "Configuration" group holds
// "ThreadNumber" and, when userDebugLevel is not null, "UserDebugLevel".
inline std::string configFile(const char *userDebugLevel)
{
    std::string level;
    if (userDebugLevel)
        level = std::string("    <P Name=\"UserDebugLevel\" Value=\"") + userDebugLevel +
                "\"/>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Document>\n"
           "  <Group Type=\"Configuration\">\n"
           "    <P Name=\"ThreadNumber\" Value=\"4\"/>\n" +
           level +
           "  </Group>\n"
           "</Document>\n";
}

#endif
