// A private CUPS scheduler for the printing tests: cupsd started by the test process with its own
// configuration folder, socket, spool and logs in a folder beside the test executable, CUPS_SERVER and
// CUPS_SERVERROOT pointing at them (so the engine and the CUPS clients lpadmin, lpstat, lpoptions and
// cupsdisable talk to it), and a test backend (tests/data/printing/kavreltest-backend) that stores each
// job's document, title, copies and options. Two queues over it: kPrinterA (tests/data/printing/
// kavrel-test.ppd: Letter, A4 and Legal (its four margins all different), duplex, five input slots,
// 600 dpi; the default, also through LPDEST, so that a user's lpoptions file does not decide) and
// kPrinterB (kavrel-plain.ppd: A4 without margins, no slots), and kPrinterC (kavrel-a4.ppd: Letter and A4,
// A4 the default, 300 dpi), a queue whose default paper is not the first it lists nor Letter.
//
// One server serves the whole test process: started on first use, stopped by the process id it was
// started as when the process ends (and by the kernel when the process dies first), its folder removed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

inline constexpr const char* kPrinterA = "kavrel_a";
inline constexpr const char* kPrinterB = "kavrel_b";
inline constexpr const char* kPrinterC = "kavrel_c";

// A job as the test backend stored it.
struct TStoredJob {
  int Id = 0;
  std::string Title;
  int Copies = 0;
  std::map<std::string, std::string> Options;  // the scheduler's option text, name to value
  std::string Document;                        // the path of the document's bytes
};

class TPrivateCups {
 public:
  // The server of this process, started on first use; nullptr when it cannot run (Why() tells).
  static TPrivateCups* Instance();
  static const std::string& Why();

  ~TPrivateCups();
  TPrivateCups(const TPrivateCups&) = delete;
  TPrivateCups& operator=(const TPrivateCups&) = delete;

  // Runs a CUPS client command line against the server (its environment is the process's).
  TCommandResult Client(const std::string& commandLine) const;
  // Adds a queue over the test backend with the PPD of tests/data/printing; true when lpadmin did.
  bool AddQueue(const std::string& name, const std::string& ppd) const;
  // Waits (at most the seconds) until the backend stored the job.
  bool WaitForJob(int id, TStoredJob& job, double seconds = 30) const;
  // Whether the backend stored a job of that id.
  bool Stored(int id) const;
  // Whether the scheduler knows the job and has it in none of the completed states (pending, held,
  // processing or stopped), as lpstat -W not-completed lists it.
  bool JobPending(int id) const;

 private:
  TPrivateCups() = default;
  bool Start(std::string& why);
  std::string FRoot;
  std::string FJobs;
  int FPid = -1;
};

// The default destination lpstat -d names; empty when it names none.
std::string LpstatDefault(const TPrivateCups& cups);
// The printers lpstat -p lists, in its order.
std::vector<std::string> LpstatPrinters(const TPrivateCups& cups);

}  // namespace kavrel::test

// Skips the running test, with the reason, when the private CUPS server cannot run.
#define KAVREL_SKIP_WITHOUT_CUPS()                  \
  switch (0)                                        \
  case 0:                                           \
  default:                                          \
    if (::kavrel::test::TPrivateCups::Instance()) { \
    } else                                          \
      GTEST_SKIP() << ::kavrel::test::TPrivateCups::Why()
