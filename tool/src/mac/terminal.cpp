#include "mac/terminal.h"

#include <sys/stat.h>

namespace qp {

bool isTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace qp
