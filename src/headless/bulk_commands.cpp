/*
 * Runs the import and export command words. The parsed options go first to a runner listening for
 * the folder, and its answer, good or bad, ends the command. Only when no runner takes the request
 * does the code work on the settings itself: import then holds the writer lock across load, merge,
 * save and read-back, while export loads the settings and writes the CSV without taking that lock
 * here. Status 2 covers a bad command line and a missing folder or settings file, 1 the failures
 * after that.
 */
#include "headless/bulk_commands.h"

#include <filesystem>
#include <string>

#include "headless/control_commands.h"
#include "headless/settings_check.h"
#include "settings/account_csv.h"
#include "settings/password_protection.h"
#include "settings/records.h"
#include "settings/settings_codec.h"
#include "settings/settings_lock.h"
#include "support/paths.h"

namespace tavrel {
namespace {

// Filled by parse(), which accepts withPasswords for export only and wait for import only, so the
// other command sees them false.
struct BulkOptions {
    bool import = false;
    bool help = false;
    std::filesystem::path dir;
    std::filesystem::path file;
    bool withPasswords = false;
    bool acceptDamaged = false;
    bool wait = false;
};

// Needs argv[0], which picks the command before the loop starts at 1. Help does not end the
// parsing: "import -h --bogus" still fails on the unknown word. When this returns false, error
// holds the message to print.
bool parse(int argc, const char* const* argv, BulkOptions& options, std::string& error) {
    options.import = std::string_view(argv[0]) == "import";
    options.dir = executableFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--dir") {
            if (i + 1 >= argc) {
                error = "--dir needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, so "--dir -h" names a folder "-h";
            // ++i keeps the loop from reading it a second time.
            options.dir = argv[++i];
        } else if (arg == "--with-passwords" && !options.import) {
            options.withPasswords = true;
        } else if (arg == "--wait" && options.import) {
            options.wait = true;
        } else if (arg == "--accept-damaged") {
            options.acceptDamaged = true;
        } else if (arg.starts_with("-") && arg != "-") {
            // A known flag given to the wrong command ends up here too, such as --wait with
            // export, because its branch also tests the command. A lone "-" does not: it goes on
            // to be taken as the file name.
            error = "unknown argument " + std::string(arg);
            return false;
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            error = "more than one file given";
            return false;
        }
    }
    // With help asked for, a missing file is no error and the result is true.
    if (options.file.empty() && !options.help) error = "no CSV file given";
    return options.help || !options.file.empty();
}

// The folder's writer lock for the whole import: a runner or the window that saved at its exit
// would otherwise undo the import.
bool lockForImport(const BulkOptions& options, SettingsLock& lock, std::FILE* err) {
    std::string problem;
    // The first try never waits, so that the reason can be printed before a second try blocks.
    lock = SettingsLock::take(options.dir, SettingsLock::Wait::no, problem);
    if (lock.busy() && options.wait) {
        std::fprintf(err, "tavrel-headless: waiting: %s\n", problem.c_str());
        // Without the flush a buffered err could keep the notice back for as long as the wait
        // lasts.
        std::fflush(err);
        lock = SettingsLock::take(options.dir, SettingsLock::Wait::untilFree, problem);
    }
    // Judges whichever try came last. The hint about --wait is added only for a busy lock; for
    // other failures the problem text stands alone.
    if (lock.held()) return true;
    std::fprintf(err, "tavrel-headless: nothing imported: %s%s\n", problem.c_str(),
                 lock.busy() ? "; stop it first, or give --wait to import once it has ended" : "");
    return false;
}

// The import itself, with the folder's lock held.
int importLocked(const BulkOptions& options, CTavrelData& root, std::FILE* out, std::FILE* err) {
    // A folder without settings gets a new file holding the imported accounts.
    const SettingsCheck check{
        .acceptDamaged = options.acceptDamaged, .missingIsNew = true, .refusal = "nothing imported"};
    if (!loadCheckedSettings(root, check, err)) return 1;
    std::vector<CsvProblem> problems;
    // The rows are read against root.tasks, so the settings have to be loaded before the CSV.
    const auto rows = readAccountCsvFile(options.file, root.tasks, problems);
    // One problem stops the whole import: every problem is printed, then the return comes before
    // mergeAccounts(), so 1 bad row among 100 leaves the settings as they were.
    if (!problems.empty()) {
        for (const CsvProblem& p : problems) {
            if (p.line == 0) {
                std::fprintf(err, "%s: %s\n", options.file.c_str(), p.text.c_str());
            } else {
                std::fprintf(err, "%s:%zu: %s\n", options.file.c_str(), p.line, p.text.c_str());
            }
        }
        std::fprintf(err, "tavrel-headless: nothing imported\n");
        return 1;
    }
    // Changes root in memory only; the settings file is first touched by the save below.
    const ImportCount count = mergeAccounts(root, rows);
    if (const SettingsSave saved = root.saveSettings(); !saved.ok) {
        std::fprintf(err, "tavrel-headless: nothing imported: %s\n", saved.reason.c_str());
        return 1;
    }
    // Read the file back to know that the accounts arrived.
    CTavrelData written;
    written.settingsFolder = options.dir;
    written.loadSettings();
    // The sizes are compared first because the loop indexes both lists by root's size. With 3
    // accounts in root and 2 read back, same is already false and written.accounts[2] is never
    // reached.
    bool same = written.accounts.size() == root.accounts.size();
    for (std::size_t i = 0; same && i < root.accounts.size(); ++i)
        same = sameStoredFields(written.accounts[i], root.accounts[i]);
    if (!same) {
        std::fprintf(err, "tavrel-headless: could not write %s: what was read back differs\n",
                     root.settingsFile().c_str());
        return 1;
    }
    std::fprintf(out, "imported %zu accounts: %d added, %d updated\n", rows.size(), count.added, count.updated);
    return 0;
}

// The order matters: the runner is asked before the lock is tried, since a runner holds the folder
// and the lock would refuse an import that the runner can apply itself.
int runImport(const BulkOptions& options, std::FILE* out, std::FILE* err) {
    CTavrelData root;
    root.settingsFolder = options.dir;
    std::error_code ec;
    // With ec given, a folder that cannot be examined reads as no folder instead of throwing.
    if (!std::filesystem::is_directory(options.dir, ec)) {
        std::fprintf(err, "tavrel-headless: no folder %s\n", options.dir.c_str());
        return 2;
    }
    // A runner holds the folder: it takes the rows itself, while it runs.
    if (const auto status = importThroughRunner(options.dir, options.file, out, err)) return *status;
    SettingsLock lock;
    if (!lockForImport(options, lock, err)) return 1;
    // Kept rather than returned at once, because the check below has to run after success and
    // failure alike. It does not follow links, so a settings file that is a dangling link still
    // counts as present.
    const int status = importLocked(options, root, out, err);
    // An import that made no settings file leaves the folder as it found it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(root.settingsFile(), ec)))
        lock.releaseRemovingMadeFile();
    return status;
}

// A refusal by the runner is returned as it is and never falls back to the file, which could lack
// the runner's latest changes.
int runExport(const BulkOptions& options, std::FILE* out, std::FILE* err) {
    // A runner holds the folder: what it holds now, changes made while it runs included.
    if (const auto status = exportThroughRunner(options.dir, options.file, options.withPasswords, out, err))
        return *status;
    CTavrelData root;
    root.settingsFolder = options.dir;
    std::error_code ec;
    // Export needs settings to read, so a missing file ends here, where import would start a new
    // one.
    if (!std::filesystem::is_regular_file(root.settingsFile(), ec)) {
        std::fprintf(err, "tavrel-headless: no settings file %s\n", root.settingsFile().c_str());
        return 2;
    }
    // Passwords are demanded of the loaded settings only when they are to be written out.
    const SettingsCheck check{
        .acceptDamaged = options.acceptDamaged, .refusal = "nothing exported", .needPasswords = options.withPasswords};
    if (!loadCheckedSettings(root, check, err)) return 1;
    std::string error;
    if (!writeAccountCsvFile(options.file, root, options.withPasswords, error)) {
        std::fprintf(err, "tavrel-headless: %s: %s\n", options.file.c_str(), error.c_str());
        return 1;
    }
    std::fprintf(out, "exported %zu accounts%s\n", root.accounts.size(),
                 options.withPasswords ? " with passwords" : "");
    return 0;
}

}  // namespace

// Both synopses begin with seven spaces; bulkUsage() overwrites the first six, so a shorter indent
// would lose part of the command.
const char* const kImportUsage = "       tavrel-headless import [--dir DIR] [--accept-damaged] [--wait] FILE\n";
const char* const kExportUsage =
    "       tavrel-headless export [--dir DIR] [--accept-damaged] [--with-passwords] FILE\n";
const char* const kImportOptions =
    "import: adds and updates the accounts of a CSV file (name,password,room,tasks); all rows or none;\n"
    "        sent to the runner that holds DIR, which applies them while it runs\n"
    "  --dir DIR                 folder of TavrelData.jh (default: the program's folder); the file is made when "
    "missing\n"
    "  --accept-damaged          import into the part of a damaged settings file that could be read, after\n"
    "                            keeping a copy of it\n"
    "  --wait                    wait until no other program uses the folder (refused while one does, unless it\n"
    "                            is a runner with a control channel)\n"
    "  -h, --help                print this and exit\n";
const char* const kExportOptions =
    "export: writes the accounts to a CSV file (name,password,room,tasks); those of the runner that holds DIR\n"
    "  --dir DIR                 folder of TavrelData.jh (default: the program's folder)\n"
    "  --accept-damaged          export the part of a damaged settings file that could be read, after keeping\n"
    "                            a copy of it\n"
    "  --with-passwords          include the passwords; the file gets mode 0600\n"
    "  -h, --help                print this and exit\n";

std::string bulkUsage(std::string_view command) {
    const bool import = command == "import";
    std::string text = import ? kImportUsage : kExportUsage;
    // Six spaces give way to the six characters of "usage:", which leaves the seventh space before
    // the program's name.
    text.replace(0, std::string_view("      ").size(), "usage:");
    return text + (import ? kImportOptions : kExportOptions);
}

bool isBulkCommand(std::string_view word) { return word == "import" || word == "export"; }

// Errors are handled before help, so "export --help --wait" prints the usage on err and gives 2,
// not 0.
int runBulkCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    BulkOptions options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(err, "tavrel-headless: %s\n%s", error.c_str(), bulkUsage(argv[0]).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(bulkUsage(argv[0]).c_str(), out);
        return 0;
    }
    return options.import ? runImport(options, out, err) : runExport(options, out, err);
}

}  // namespace tavrel
