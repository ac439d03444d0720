/*
 * Prepares the process before the application runs. It reopens missing standard descriptors,
 * ignores SIGPIPE, raises the open-file limit and switches LC_CTYPE to UTF-8 when needed. The
 * functions keep no state of their own, but the locale function changes the process-wide LC_CTYPE.
 */
#include "program/process_prep.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmaren {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails only on a descriptor that is not open, so descriptors that are already open
    // are kept as they are.
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) std::abort();
      ::close(opened);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    std::fputs("fatal: cannot ignore SIGPIPE\n", stderr);
    std::abort();
  }
}

unsigned long long raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Example: a hard limit of 4096 gives a target of 4096, while an unlimited or 100000 hard limit
  // gives 65536.
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kMaxDescriptorLimit
                      ? static_cast<rlim_t>(kMaxDescriptorLimit)
                      : limit.rlim_max;
  // An unlimited soft limit, or one already at or above the target, is kept, so the limit is never
  // lowered. A failed setrlimit leaves the old limit as the answer.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? ~0ull : static_cast<unsigned long long>(limit.rlim_cur);
}

namespace {

bool character_type_is_utf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
}

}  // namespace

std::string use_utf8_character_type() {
  if (character_type_is_utf8()) return "";
  // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
  // before any candidate is tried.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string was = previous != nullptr ? previous : "?";
  // glibc spells it "C.UTF-8"; older systems only know "C.utf8" or a language's own.
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    // A candidate is accepted only when the switch succeeds and nl_langinfo then reports a UTF-8
    // codeset.
    if (std::setlocale(LC_CTYPE, name) != nullptr && character_type_is_utf8()) {
      return "character type " + was + " is not UTF-8; using " + name;
    }
  }
  // Every candidate failed, so this puts back the locale that was in force on entry.
  std::setlocale(LC_CTYPE, was.c_str());
  return "character type " + was + " is not UTF-8 and no UTF-8 locale is installed: folder names that are not "
         "ASCII may not be stored";
}

}  // namespace velmaren
