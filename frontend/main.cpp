// vnlxmain: one administrative command per run.
#include "common/convert.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "frontend/control.h"
#include "frontend/options.h"

#include <csignal>
#include <cstdio>
#include <climits>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

// Maps one option letter to the bits it sets in the low and high halves of the option word that
// CControl::setOptionFlag takes.
struct OptionBits {
    char option;
    uint32_t low;
    uint32_t high;
};

// Options without an argument of their own (-g takes its date from the
// command line's third word, not from getopt).
const OptionBits kPlainOptions[] = {
    {'s', OPT_VSCAN, 0},
    {'e', OPT_EXECMIREXAPP, 0},
    {'r', OPT_RESTARTMIREXAPP, 0},
    {'v', OPT_RTSCANSTART, 0},
    {'x', OPT_RTSCANSTOP, 0},
    {'t', OPT_VSCANSTOP, 0},
    {'n', OPT_MVSCANSTOP, 0},
    {'i', OPT_REINITMIREXAPP, 0},
    {'b', OPT_UNINSTALLWHOLECRON, 0},
    {'p', OPT_SCHEDULEDUPDATE, 0},
    {'c', OPT_INSTALLCRON, 0},
    {'o', OPT_UNINSTALLSCANCRON, 0},
    {'g', OPT_PURGELOGS, 0},
    {'U', OPT_PATTERNENGINEVERSIONUPDATE, 0},
    {'j', OPT_SETWEBCONSOLEPASSWORD, 0},
    {'y', OPT_SETPROXYPASSWORD, 0},
    {'f', OPT_RESETPASSWORD, 0},
    {'S', OPT_SENDVMTLOG, 0},
    {'M', 0, OPT_REGISTERTOCM},
    {'N', 0, OPT_UNREGISTERFROMCM},
};

// Dispatched the moment they are read, with the bits set so far.
const OptionBits kNowOptions[] = {
    {'a', OPT_ABORTMIREXAPP, 0},
    {'k', OPT_KILLMIREXAPP, 0},
    {'A', OPT_ABORTMIREXAPPONLY, 0},
    {'K', OPT_KILLMIREXAPPONLY, 0},
};

// Options whose argument may be left out.
const OptionBits kOptionalArgOptions[] = {
    {'u', OPT_MANUALUPDATE, 0},
    {'m', OPT_MVSCAN, 0},
    {'W', OPT_SETVMTCONFIG, 0},
};

// Linear scan that returns the first entry for the letter, or null when the table lacks it; main
// relies on the null to tell the option groups apart.
template <size_t N>
const OptionBits *find(const OptionBits (&table)[N], int option)
{
    for (const OptionBits &o : table)
        if (o.option == option)
            return &o;
    return nullptr;
}

// The text after the last slash, or the whole path when there is none: "/opt/x/DL" gives "DL".
const char *baseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Only checks that the configuration file can be opened for reading; its contents are not looked
// at here.
bool configurationOpens()
{
    FILE *f = fopen(VNLX_CONFIG_FILE, "r");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// The program directory: the directory of the running program's real file,
// whatever link or path it was started through, so that the cron lines and
// the work files never depend on a directory that another account may own.
void changeToProgramDirectory()
{
    char exe[PATH_MAX];
    // readlink does not add a terminating NUL, so the returned length builds the string; a program
    // in the root directory, "/DL", has its slash at 0 and gives "/".
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len > 0) {
        std::string path(exe, static_cast<size_t>(len));
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            std::string dir = slash == 0 ? "/" : path.substr(0, slash);
            if (chdir(dir.c_str()) == 0)
                return;
        }
    }
    // When chdir to the fixed directory also fails, the run goes on in the current directory.
    g_dbglog->errorLog("The program's own directory is unknown: %m");
    if (chdir(VNLX_PROG_DIR) != 0)
        g_dbglog->errorLog("chdir(%s): %m", VNLX_PROG_DIR);
}

// Every run ends here: the command object first, as its destructor still
// logs, then the logger.
int endRun(CControl *control, int result)
{
    delete control;
    delete g_dbglog;
    g_dbglog = nullptr;
    return result;
}

const char kUsage[] =
    "Please use the following syntax and try again - \n"
    "vnlxmain [-a |-b |-c |-e |-f |-g <date> |-i |-j |-k |-l <port> |-m <directory>\n"
    " |-n  |-o |-r |-s |-t |-u |-v |-w <port> |-x |-y ]\n"
    "[-D].\n";

} // namespace

int main(int argc, char **argv)
{
    // The logger comes first because CControl and every later step log through g_dbglog; endRun
    // deletes it last.
    g_dbglog = new CDbgLog("vnlx_vnlxmain", 0, LOG_LOCAL3);
    g_dbglog->debugLog("main", "Enter");

    Convert::Init();

    CControl *control = new CControl();

    // Without a readable configuration file, no option is parsed: a second CControl runs the kill,
    // then this one runs the -n stop, and that result is the exit status.
    if (!configurationOpens()) {
        fprintf(stderr, "Missing %s !\n", VNLX_CONFIG_FILE);
        fprintf(stderr, "vnlxmain will not work when the configuration file is missing.\n");
        fprintf(stderr, "vnlxmain will stop and terminate all scanning processes.\n");
        fprintf(stderr, "Alternatively, type man qkvnlx.xml for more information.\n");
        CControl *killer = new CControl();
        killer->setOptionFlag(OPT_KILLMIREXAPP, 0);
        killer->run();
        delete killer;
        control->setOptionFlag(OPT_MVSCANSTOP, 0);
        return endRun(control, control->run());
    }

    // Started under the name DL, the program waits five seconds, copies the file named by its
    // first argument over its own path and ends with -1.
    if (strcmp(baseName(argv[0]), "DL") == 0) {
        sleep(5);
        if (argc > 1 && argv[1])
            CopyFile(argv[1], argv[0]);
        return endRun(control, -1);
    }

    // Refused only when neither the real user id nor the real group id is 0.
    if (getuid() != 0 && getgid() != 0) {
        fprintf(stderr, "vnlxmain must be launched by a root user. Login as root and try again.\n");
        g_dbglog->errorLog("You should be a super user to launch me.");
        return endRun(control, -1);
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSigTerm;
    // SA_RESTART makes system calls interrupted by SIGTERM resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // Resetting optind makes getopt start again at argv[1].
    optind = 1;

    int count = 0;
    bool wrong = false;
    int c;
    // The leading ':' makes getopt return ':' for a missing argument instead of '?', and keeps it
    // from printing its own messages; u, m, l, w and W take an argument.
    while ((c = getopt(argc, argv, ":u:sm:erDavxtnikbpcogUAKjyfl:w:W:SMN")) != -1) {
        // These run at once and ignore every later word; bits set by earlier words, such as -D, go
        // with them.
        if (const OptionBits *o = find(kNowOptions, c)) {
            control->setOptionFlag(o->low, o->high);
            return endRun(control, control->run());
        }
        // -D sets a modifier bit and is not counted, so "-e -D" still counts as one option.
        if (c == 'D') {
            control->setOptionFlag(OPT_EXECWITHD, 0);
        } else if (const OptionBits *o = find(kPlainOptions, c)) {
            control->setOptionFlag(o->low, o->high);
            count++;
        } else if (c == 'l' || c == 'w') {
            control->setOptionFlag(c == 'l' ? OPT_SETHTTPPORT : OPT_SETHTTPSPORT, 0);
            g_strOptArg = optarg;
            count++;
        } else if (const OptionBits *o = find(kOptionalArgOptions, c)) {
            control->setOptionFlag(o->low, o->high);
            count++;
            // getopt takes the next word even when it is an option: for "-m -D", optarg is "-D",
            // so the argument is cleared and optind steps back to read -D as an option.
            if (optarg[0] == '-') {
                g_strOptArg.clear();
                // Read a separate word again as the next option; an argument
                // attached to the option has nothing to step back to.
                if (optind > 1 && optarg == argv[optind - 1])
                    optind--;
            } else {
                g_strOptArg = optarg;
            }
        } else if (c == ':') {
            // getopt reports a required argument missing only when the option is the last word;
            // for u, m and W written alone ("-u") this counts as the option with an empty
            // argument.
            count++;
            const char *word = argv[optind - 1];
            const OptionBits *o = find(kOptionalArgOptions, optopt);
            if (o && word[0] == '-' && word[1] == optopt && word[2] == '\0') {
                control->setOptionFlag(o->low, o->high);
                g_strOptArg.clear();
            } else {
                printf("Missing parameter for option %c.", optopt);
                fflush(stdout);
                wrong = true;
            }
        } else {
            printf("vnlxmain was launched with an invalid parameter [%c].\n", optopt);
            fflush(stdout);
            wrong = true;
        }
    }

    // Exactly one counted option is needed; for -g, the date is the third word and is taken only
    // when there are exactly three words.
    if (count != 1) {
        fprintf(stderr, "%s was launched without any, or with more than 1 option.\n",
                baseName(argv[0]));
        wrong = true;
    } else if (control->isSet(OPT_PURGELOGS, 0) && argc == 3) {
        control->setOptionFlag(OPT_PURGELOGS, 0, argv[2]);
    }

    if (wrong) {
        fputs(kUsage, stderr);
        fputs("Alternatively, type man vnlxmain for more information.\n", stderr);
        return endRun(control, -1);
    }

    changeToProgramDirectory();

    // initialize takes a non-const char pointer, hence the cast of the literal.
    if (control->initialize(const_cast<char *>("vnlxmain")) != 0) {
        fprintf(stderr, "Read %s failed! And vnlxmain will not work\n", VNLX_CONFIG_FILE);
        fprintf(stderr, "Alternatively, type man qkvnlx.xml for more information.\n");
        g_dbglog->errorLog("Initialization error");
        return endRun(control, -1);
    }

    return endRun(control, control->run());
}
