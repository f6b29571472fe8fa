/*
 * Runs a CUPS scheduler of the test process's own, with its configuration, spool and socket in one
 * folder, and reads back what was printed to it. The first request for the instance starts the
 * server, waits until it answers and adds three queues; a failure is remembered as text and not
 * tried again. Client commands find the server through environment variables set during the start,
 * so they work only after it. Printed jobs arrive as numbered folders, which the waiting and
 * parsing code turns into job records. Destroying the object stops the server first and then
 * removes the folder.
 */
#include "tests/support/PrivateCups.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::test {

namespace {

namespace fs = std::filesystem;

// Being local to a function, the text is created on first use, whichever test asks first.
std::string& Reason() {
  static std::string why;
  return why;
}

std::string ExecutableFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // Without a readable link to the executable the system's temporary folder serves instead.
  return error ? fs::temp_directory_path().string() : exe.parent_path().string();
}

std::string FindProgram(const char* name) {
  // The sbin folders are searched by name because an ordinary user's PATH may not include them. An
  // empty result means not found.
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// A log that may not have been written yet reads as nothing.
std::string ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The scheduler's option text: name=value words; a value may be quoted with ' or ".
std::map<std::string, std::string> ParseOptions(const std::string& text) {
  // For example, "copies=2 title='a b' fit" gives copies "2", title "a b" and fit with an empty
  // value.
  std::map<std::string, std::string> options;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::string name, value;
    while (i < text.size() && text[i] != '=' && text[i] != ' ') name += text[i++];
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && text[i] != ' ') {
        // A quote may open anywhere in a value, and the parts join: a'b c'd gives "ab cd". A quote
        // that is not closed runs to the end of the text.
        if (text[i] == '\'' || text[i] == '"') {
          const char quote = text[i++];
          while (i < text.size() && text[i] != quote) value += text[i++];
          if (i < text.size()) ++i;
        } else {
          value += text[i++];
        }
      }
    }
    // A repeated name keeps its last value, and a value without a name is dropped.
    if (!name.empty()) options[name] = value;
  }
  return options;
}

// Owns the running server. The static is destroyed at normal process exit, and that runs the
// destructor that stops the server.
std::unique_ptr<TPrivateCups>& Slot() {
  static std::unique_ptr<TPrivateCups> slot;
  return slot;
}

}  // namespace

TPrivateCups* TPrivateCups::Instance() {
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed start is not repeated for every test: later calls return
    // null at once and Why keeps the first reason. The failed object is destroyed on leaving this
    // block, which cleans up whatever Start had already made.
    tried = true;
    std::unique_ptr<TPrivateCups> cups(new TPrivateCups());
    std::string why;
    if (cups->Start(why))
      Slot() = std::move(cups);
    else
      Reason() = "The private CUPS server cannot run: " + why;
  }
  return Slot().get();
}

const std::string& TPrivateCups::Why() {
  return Reason();
}

// Works strictly in order: folders and configuration, then the environment, then the server
// process, then the queues. An early return may leave any of these half done; the destructor copes
// with that through FPid and FRoot.
bool TPrivateCups::Start(std::string& why) {
  const std::string cupsd = FindProgram("cupsd");
  const std::string exec = "/usr/lib/cups/daemon/cups-exec";
  if (cupsd.empty() || FindProgram("lpadmin").empty() || FindProgram("lpstat").empty()) {
    why = "cupsd, lpadmin or lpstat is not installed (cups-daemon, cups-client)";
    return false;
  }
  if (::access(exec.c_str(), X_OK) != 0) {
    why = exec + " is missing";
    return false;
  }
  // The process id keeps test programs that run at the same time from the same folder apart.
  FRoot = ExecutableFolder() + "/private-cups-" + std::to_string(::getpid());
  // A socket's path holds at most 107 bytes: a deep build folder takes a private temporary one.
  if (FRoot.size() + 8 > 100) {
    char pattern[] = "/tmp/kavrel-cups-XXXXXX";
    if (!::mkdtemp(pattern)) {
      why = "no folder for the server";
      return false;
    }
    FRoot = pattern;
  }
  std::error_code error;
  // Clears what an earlier process with the same id may have left, so that old job folders are not
  // taken for new ones.
  fs::remove_all(FRoot, error);
  for (const char* sub : {"conf", "spool/tmp", "cache", "state", "log", "bin/backend", "bin/daemon", "jobs"}) {
    fs::create_directories(FRoot + "/" + sub, error);
    if (error) {
      why = "cannot make " + FRoot + "/" + sub;
      return false;
    }
  }
  // A folder from mkdtemp is open to its owner only, while the scheduler's children may run as
  // another user and have to get through it.
  fs::permissions(FRoot,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  error);
  FJobs = FRoot + "/jobs";
  // ServerBin points into this folder, so the scheduler looks for its helper here and not in the
  // system's place.
  fs::create_symlink(exec, FRoot + "/bin/daemon/cups-exec", error);
  const std::string backend = FRoot + "/bin/backend/kavreltest";
  fs::copy_file(std::string(KAVREL_TEST_DATA_DIR) + "/printing/kavreltest-backend", backend,
                fs::copy_options::overwrite_existing, error);
  // The scheduler runs a backend as root only when it is owner-only (else as its unprivileged user).
  if (error || ::chmod(backend.c_str(), 0700) != 0) {
    why = "cannot install the test backend";
    return false;
  }
  std::string user = "lp", group = "lp";
  // Without root the scheduler cannot switch users, so it is given the user and group it already
  // runs as. As root it gets lp and that user's primary group.
  if (::geteuid() != 0) {
    const passwd* pw = ::getpwuid(::geteuid());
    const struct group* gr = ::getgrgid(::getegid());
    user = pw ? pw->pw_name : "nobody";
    group = gr ? gr->gr_name : "nogroup";
  } else if (const passwd* lp = ::getpwnam("lp")) {
    const struct group* gr = ::getgrgid(lp->pw_gid);
    group = gr ? gr->gr_name : "lp";
  } else {
    why = "there is no user lp for the scheduler to run its children as";
    return false;
  }
  // The scheduler wants its administrators' group apart from the group it runs as.
  const std::string systemGroup = group == "root" ? "sys" : "root";
  const std::string socket = FRoot + "/sock";
  const std::string conf = FRoot + "/conf";
  try {
    // Listening on a socket file alone opens no network port, so this server can run beside the
    // system's own. The policy names no user to log in as, which lets lpadmin add queues without a
    // password.
    WriteFileBytes(conf + "/cupsd.conf", "LogLevel warn\nListen " + socket +
                                             "\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                                             "<Location />\nOrder Allow,Deny\nAllow All\n</Location>\n"
                                             "<Policy default>\n<Limit All>\nOrder Deny,Allow\n</Limit>\n</Policy>\n");
    // Everything the server writes goes below FRoot, where the destructor removes it; only DataDir
    // stays with the installed files.
    WriteFileBytes(conf + "/cups-files.conf",
                   "User " + user + "\nGroup " + group + "\nSystemGroup " + systemGroup + "\nServerRoot " + conf +
                       "\nStateDir " + FRoot + "/state\nCacheDir " + FRoot + "/cache\nServerBin " + FRoot +
                       "/bin\nDataDir /usr/share/cups\nRequestRoot " + FRoot + "/spool\nTempDir " + FRoot +
                       "/spool/tmp\nAccessLog " + FRoot + "/log/access_log\nErrorLog " + FRoot +
                       "/log/error_log\nPageLog " + FRoot + "/log/page_log\n");
  } catch (const std::exception&) {
    why = "cannot write the configuration";
    return false;
  }
  ::setenv("CUPS_SERVER", socket.c_str(), 1);
  ::setenv("CUPS_SERVERROOT", conf.c_str(), 1);
  // The default printer is the first queue whatever a user's own lpoptions file names.
  ::setenv("LPDEST", kPrinterA, 1);
  // CUPS's library takes the server from the environment once, on its first use in a thread: a printer
  // object made before this server started has already fixed the default one. Setting no server makes it
  // read the environment again.
  if (void* cups = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD)) {
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so a test that
    // does not use it does not load it here. The environment must be set before this call, since
    // this is when it is read again.
    if (auto setServer = reinterpret_cast<void (*)(const char*)>(::dlsym(cups, "cupsSetServer"))) setServer(nullptr);
    ::dlclose(cups);
  }
  // Taken before the fork, so that the child has a number to compare its parent with.
  const pid_t parent = ::getpid();
  const std::string log = FRoot + "/log/cupsd.out";
  // Built before the fork, so the child only passes on finished strings and need not allocate
  // between fork and exec.
  const std::string cupsdConf = conf + "/cupsd.conf", filesConf = conf + "/cups-files.conf";
  const pid_t pid = ::fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The server ends with the test process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal will come. The child then has another
    // parent and ends itself.
    if (::getppid() != parent) ::_exit(1);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::execl(cupsd.c_str(), "cupsd", "-f", "-c", cupsdConf.c_str(), "-s", filesConf.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The option -f keeps cupsd in the foreground, so this id is the server's own, for waitpid and
  // for signals. Setting it now lets the destructor stop the server if a later step fails.
  FPid = pid;
  bool running = false;
  // 200 rounds of 100 ms make the 20 seconds, to which the time of the lpstat calls is added.
  for (int i = 0; i < 200 && !running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      // The child has been reaped, and its id may be given to another process, so the destructor
      // must not signal it. A failed exec, with status 127, ends up here too.
      FPid = -1;
      why = "cupsd ended at once: " + ReadLog(log) + ReadLog(FRoot + "/log/error_log");
      return false;
    }
    // The answer "scheduler is not running" does not contain this text, so it counts as not yet.
    running = Client("lpstat -r").Output.find("scheduler is running") != std::string::npos;
  }
  if (!running) {
    why = "cupsd did not answer within 20 seconds";
    return false;
  }
  // Queues can be added only once the scheduler answers. The chain stops at the first failure, and
  // the default is set last because its queue has to exist.
  if (!AddQueue(kPrinterA, "kavrel-test.ppd") || !AddQueue(kPrinterB, "kavrel-plain.ppd") ||
      !AddQueue(kPrinterC, "kavrel-a4.ppd") || Client(std::string("lpadmin -d ") + kPrinterA).ExitCode != 0) {
    // The log is read into the message now, since the folder goes away with the failed object.
    why = "lpadmin could not add the test queues: " + ReadLog(FRoot + "/log/error_log");
    return false;
  }
  return true;
}

TPrivateCups::~TPrivateCups() {
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    int status = 0;
    bool ended = false;
    // Allows 100 rounds of 50 ms, about 5 seconds, for an orderly end before SIGKILL. The wait
    // after that blocks, so the process is gone before its folder is removed.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(FPid, &status, WNOHANG) == FPid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
    }
  }
  std::error_code error;
  // FRoot is empty when Start gave up before choosing a folder. The overload with an error code
  // keeps a failed removal from throwing out of the destructor.
  if (!FRoot.empty()) fs::remove_all(FRoot, error);
}

TCommandResult TPrivateCups::Client(const std::string& commandLine) const {
  // The command goes to the shell as it stands, so callers quote names and paths themselves. Error
  // messages are dropped; callers judge by the exit code or the output.
  return RunCommand(commandLine + " 2>/dev/null");
}

bool TPrivateCups::AddQueue(const std::string& name, const std::string& ppd) const {
  // The scheme before the colon selects the backend program of that name, and the rest hands it
  // the jobs folder. -E has to follow -p: there it enables the queue and lets it accept jobs,
  // while before it would ask for encryption.
  return Client("lpadmin -p " + ShellQuote(name) + " -E -v " + ShellQuote("kavreltest:" + FJobs) + " -P " +
                ShellQuote(std::string(KAVREL_TEST_DATA_DIR) + "/printing/" + ppd))
             .ExitCode == 0;
}

bool TPrivateCups::Stored(int id) const {
  return ::access((FJobs + "/" + std::to_string(id)).c_str(), F_OK) == 0;
}

bool TPrivateCups::WaitForJob(int id, TStoredJob& job, double seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!Stored(id)) {
    // Checked only after a look for the job, so even zero seconds finds one that is already
    // stored. On a timeout job stays unchanged.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string folder = FJobs + "/" + std::to_string(id);
  job.Id = id;
  // The backend moves a job's folder into place whole: its files are all there.
  job.Title = ReadFileBytes(folder + "/title");
  // Text that does not start with a number gives 0.
  job.Copies = std::atoi(ReadFileBytes(folder + "/copies").c_str());
  job.Options = ParseOptions(ReadFileBytes(folder + "/options"));
  // Only the path is handed out; the file lasts as long as the server's folder.
  job.Document = folder + "/document.pdf";
  return true;
}

bool TPrivateCups::JobPending(int id) const {
  const TCommandResult listed = Client("lpstat -W not-completed -o");
  for (const std::string& word : Words(listed.Output)) {
    // lpstat names a job as queue-number, and the queue may contain dashes itself, so the last
    // dash counts: "a-b-12" gives "12". The whole number is compared, so id 2 does not match it.
    const size_t dash = word.rfind('-');
    if (dash != std::string::npos && word.substr(dash + 1) == std::to_string(id)) return true;
  }
  return false;
}

std::string LpstatDefault(const TPrivateCups& cups) {
  const std::string out = cups.Client("lpstat -d").Output;
  // The colon and blank matter: "no system default destination" lacks them, so a server without a
  // default gives an empty name.
  const std::string marker = "system default destination: ";
  const size_t at = out.find(marker);
  if (at == std::string::npos) return std::string();
  const std::vector<std::string> words = Words(out.substr(at + marker.size()));
  return words.empty() ? std::string() : words.front();
}

std::vector<std::string> LpstatPrinters(const TPrivateCups& cups) {
  std::vector<std::string> names;
  const std::vector<std::string> words = Words(cups.Client("lpstat -p").Output);
  // Each queue's entry begins "printer NAME is ...", so the name is the word after "printer". The
  // bound i + 1 keeps that word inside the list, also when the list is empty.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "printer") names.push_back(words[i + 1]);
  return names;
}

}  // namespace kavrel::test
