#include "cli/output.h"

namespace qp {

Status writeJSONLine(std::ostream& w, const Json& value) {
  w << dumpCompact(value) << '\n';
  w.flush();
  if (!w) return qp::fail("could not write the output");
  return {};
}

}  // namespace qp
