// Every absolute path of the product, fixed at build time.
#ifndef VNLX_COMMON_PATHS_H
#define VNLX_COMMON_PATHS_H

#define VNLX_ROOT_DIR        "/opt/Corvane/VarnellLinux"
#define VNLX_CONFIG_FILE     "/opt/Corvane/VarnellLinux/qkvnlx.xml"
#define VNLX_AGENT_INI       "/opt/Corvane/VarnellLinux/Agent.ini"
#define VNLX_PRODUCT_INI     "/opt/Corvane/VarnellLinux/Product.ini"
#define VNLX_VMT_INI         "/opt/Corvane/VarnellLinux/vmt.ini"
#define VNLX_UQCFG_INI       "/opt/Corvane/VarnellLinux/uqcfg.ini"
#define VNLX_LOG_DIR         "/var/log/Corvane/VarnellLinux"

#define VNLX_PROG_DIR        "/opt/Corvane/VarnellLinux/VNLX.mirexapp"
#define VNLX_UTIL_DIR        "/opt/Corvane/VarnellLinux/VNLX.util"
#define VNLX_TMP_DIR         "/opt/Corvane/VarnellLinux/VNLX.tmp"

#define VNLX_ENTITY_PROGRAM  "/opt/Corvane/VarnellLinux/VNLX.mirexapp/entity"
// Socket file of a scan-application channel endpoint, from VNLX_PROG_DIR and
// the endpoint's port number.
#define VNLX_IPC_SOCK_FORMAT "%s/port.%d"

#define VNLX_CRON_FILE       "/etc/cron.d/vnlx"
#define VNLX_CRON_INIT       "/etc/init.d/cron"
#define VNLX_INIT_SCRIPT     "/etc/init.d/vnlx"

#endif
