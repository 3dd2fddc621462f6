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
#define VNLX_LOG_DEFINITION_FILE "/opt/Corvane/VarnellLinux/SLF2.ldf"
// Trace of the log helpers: kept in the second file while the first exists.
#define VNLX_LOGDB_SWITCH    "/tmp/__logdb__"
#define VNLX_LOGDB_FILE      "/tmp/logdb"

#define VNLX_PROG_DIR        "/opt/Corvane/VarnellLinux/VNLX.mirexapp"
#define VNLX_UTIL_DIR        "/opt/Corvane/VarnellLinux/VNLX.util"
#define VNLX_TMP_DIR         "/opt/Corvane/VarnellLinux/VNLX.tmp"

#define VNLX_ENTITY_PROGRAM  "/opt/Corvane/VarnellLinux/VNLX.mirexapp/entity"
#define VNLX_MAIN_PROGRAM    "/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlxmain"
#define VNLX_AGENT_LIB_DIR   "/opt/Corvane/VarnellLinux/VNLX.lib/agent"
#define VNLX_AGENT_ACTIVATE_FLAG "/opt/Corvane/VarnellLinux/VNLX.tmp/agent_activate_flag"
#define VNLX_CM_REG_PROGRESS_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/cm_reg_progress.txt"
#define VNLX_CM_UNREG_PROGRESS_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/cm_unreg_progress.txt"
// Socket file of a scan-application channel endpoint, from VNLX_PROG_DIR and
// the endpoint's port number.
#define VNLX_IPC_SOCK_FORMAT "%s/port.%d"

// Scan programs, their pid files and the scan application's pid files.
#define VNLX_SCHEDULE_SCAN_PROGRAM "/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlx_schedule_scan"
#define VNLX_MANUAL_SCAN_PROGRAM "/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlx_manual_scan"
#define VNLX_RUN_DIR         "/var/run"
#define VNLX_SCHEDULE_SCAN_PID "/var/run/vnlx_schedule_scan.pid"
#define VNLX_MANUAL_SCAN_PID "/var/run/vnlx_manual_scan.pid"
#define VNLX_XMLVALIDATOR    "/opt/Corvane/VarnellLinux/VNLX.util/xmlvalidator"

#define VNLX_CRON_FILE       "/etc/cron.d/vnlx"
#define VNLX_CRON_DIR        "/etc/cron.d/"
#define VNLX_CRON_INIT       "/etc/init.d/cron"
#define VNLX_INIT_SCRIPT     "/etc/init.d/vnlx"
// Present while the scan module is loaded.
#define VNLX_DEVICE_FILE     "/dev/vnlxdev"
// Where the system's locale is found for the virus-tracking country code.
#define VNLX_SUSE_RELEASE    "/etc/SuSE-release"
#define VNLX_SYSCONFIG_LANGUAGE "/etc/sysconfig/language"
#define VNLX_LOCALE_ALIAS    "/usr/share/locale/locale.alias"
// Result text of the last update, shown by the web console.
#define VNLX_UPDATE_ERROR_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/update_error.txt"

// The management-agent command module, loaded by the agent host.
#define VNLX_MGMT_MODULE     "/opt/Corvane/VarnellLinux/libmgmtmodule.so"
// The update library's completion marker, work directory and dump files.
#define VNLX_UQ_CHECKFINISH  "/opt/Corvane/VarnellLinux/VNLX.tmp/uq_checkfinish"
#define VNLX_UQ_TEMP_DIR     "/opt/Corvane/VarnellLinux/UQ_Temp"
#define VNLX_UQ_LOG_DIR      "/opt/Corvane/VarnellLinux/UQ_Log"
#define VNLX_UQ_DUMP_FILE    "/opt/Corvane/VarnellLinux/UQ_Log/QkuDump.txt"
#define VNLX_UQ_DUMP_HTM_FILE "/opt/Corvane/VarnellLinux/UQ_Log/QkuDump.htm"

// The update run's progress (its length is the step), time of the last
// completed update, the markers of a web-console update, the post-update
// program and the library whose mode the run resets.
#define VNLX_UPDATE_PROGRESS_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/progress.txt"
#define VNLX_UPDATE_TIME_RECORD_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/update_time_record.txt"
// Writers of the time record take turns on this file: the record itself is
// replaced by a new file at every write, so a lock on it would not hold.
#define VNLX_UPDATE_TIME_RECORD_LOCK "/opt/Corvane/VarnellLinux/VNLX.tmp/update_time_record.lock"
#define VNLX_CGI_UPDATE_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/cgi_update.txt"
#define VNLX_DUPLICATE_UPDATE_FILE "/opt/Corvane/VarnellLinux/VNLX.tmp/duplicate_update.txt"
#define VNLX_SETQKDEFAULTEXT "/opt/Corvane/VarnellLinux/VNLX.mirexapp/SetQKDefaultExt"
#define VNLX_DEEDKIT_LIB     "/opt/Corvane/VarnellLinux/libdeedkit.so"

#endif
