#pragma once

namespace qp {

// Whether the open file is a character device (a terminal); errors say no.
[[nodiscard]] bool isTerminal(int fd);

}  // namespace qp
