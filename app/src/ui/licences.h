#pragma once

#include <QList>
#include <QString>

namespace quillpost {

// One outside component the build contains, with its licence notice.
struct LicenceEntry {
  QString name;
  QString usedBy;   // which program carries it
  QString licence;  // the licence's short name
  QString notice;   // copyright and licence text
};

// Everything outside code this build of the application and its relay contain.
QList<LicenceEntry> buildLicences();

// The C++ standard library this build was compiled against:
// "libc++ (LLVM)" or "libstdc++ (GNU)".
QString standardLibraryName();

// The sentence at the top of the Licences tab.
QString licencesIntro();
// The paragraph under "Quillpost relay".
QString relayParagraph();

}  // namespace quillpost
