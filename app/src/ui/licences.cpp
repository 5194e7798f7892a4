#include "licences.h"

#include <QtGlobal>

// Any standard header defines the library's own version macro.
#include <version>

namespace quillpost {

namespace {

const char* kMitBody =
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
    "software and associated documentation files (the \"Software\"), to deal in the Software "
    "without restriction, including without limitation the rights to use, copy, modify, merge, "
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
    "to whom the Software is furnished to do so, subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

LicenceEntry standardLibraryEntry() {
  const QString title = QStringLiteral("The C++ standard library: ") + standardLibraryName();
  const QString usedBy = QStringLiteral("Quillpost and the Quillpost relay");
#if defined(_LIBCPP_VERSION)
  return LicenceEntry{title, usedBy, QStringLiteral("Apache-2.0 WITH LLVM-exception"),
                      QStringLiteral("Copyright (c) the LLVM Project contributors.\n\n"
                                     "libc++ is part of the LLVM Project, under the Apache License v2.0 with LLVM "
                                     "Exceptions. The exceptions permit the library's code that ends up in a compiled "
                                     "program to be distributed without the licence's notice requirements. The licence "
                                     "text is at https://llvm.org/LICENSE.txt.")};
#else
  return LicenceEntry{title, usedBy, QStringLiteral("GPL-3.0 with the GCC Runtime Library Exception"),
                      QStringLiteral("Copyright (C) Free Software Foundation, Inc.\n\n"
                                     "libstdc++ is free software under the GNU General Public License version 3, with "
                                     "the GCC Runtime Library Exception version 3.1. The exception permits programs "
                                     "compiled with GCC that use the library's headers and run-time libraries to be "
                                     "distributed under terms of their own choosing. The licence texts are at "
                                     "https://www.gnu.org/licenses/gpl-3.0.html and "
                                     "https://www.gnu.org/licenses/gcc-exception-3.1.html.")};
#endif
}

}  // namespace

QString standardLibraryName() {
#if defined(_LIBCPP_VERSION)
  return QStringLiteral("libc++ (LLVM)");
#elif defined(__GLIBCXX__)
  return QStringLiteral("libstdc++ (GNU)");
#else
#error "Name this build's C++ standard library and its licence in the Licences tab."
#endif
}

QString licencesIntro() {
  return QStringLiteral(
      "Quillpost is built on Qt, the application framework listed below, and on the C++ "
      "standard library. Everything else it uses comes with the operating system.");
}

QString relayParagraph() {
  return QStringLiteral(
      "The command-line tool inside the application (Contents/Helpers/quillpost) is "
      "Quillpost's own code. Copyright © Quillpost and its contributors. It includes the C++ "
      "standard library and run time, and uses libcurl, nlohmann-json and {fmt}, listed below.");
}

QList<LicenceEntry> buildLicences() {
  QList<LicenceEntry> list;
  // The Qt the application runs with, as deployed beside it.
  list << LicenceEntry{
      QStringLiteral("Qt ") + QString::fromLatin1(qVersion()), QStringLiteral("Quillpost (the application)"),
      QStringLiteral("LGPLv3"),
      QStringLiteral("Copyright (C) The Qt Company Ltd. and other contributors.\n\n"
                     "Qt is used under the GNU Lesser General Public License version 3 (LGPLv3). Quillpost "
                     "links Qt's libraries dynamically, so you may replace them with a modified version "
                     "of Qt. Qt's source code is available from https://download.qt.io/ and the licence "
                     "text from https://www.gnu.org/licenses/lgpl-3.0.html.\n\n"
                     "This library is distributed in the hope that it will be useful, but WITHOUT ANY "
                     "WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A "
                     "PARTICULAR PURPOSE.")};
  list << LicenceEntry{
      QStringLiteral("libcurl"), QStringLiteral("the Quillpost relay"), QStringLiteral("curl licence"),
      QStringLiteral("Copyright (c) 1996 - 2023, Daniel Stenberg, <daniel@haxx.se>, and many "
                     "contributors, see the THANKS file.\n\nAll rights reserved.\n\n"
                     "Permission to use, copy, modify, and distribute this software for any purpose "
                     "with or without fee is hereby granted, provided that the above copyright notice "
                     "and this permission notice appear in all copies.\n\n"
                     "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR "
                     "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS "
                     "FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF THIRD PARTY RIGHTS. IN NO EVENT "
                     "SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER "
                     "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT "
                     "OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE "
                     "SOFTWARE.\n\n"
                     "Except as contained in this notice, the name of a copyright holder shall not be "
                     "used in advertising or otherwise to promote the sale, use or other dealings in "
                     "this Software without prior written authorization of the copyright holder.")};
  list << LicenceEntry{QStringLiteral("nlohmann-json"), QStringLiteral("the Quillpost relay"), QStringLiteral("MIT"),
                       QStringLiteral("Copyright (c) 2013-2022 Niels Lohmann\n\n") + QString::fromLatin1(kMitBody)};
  list << LicenceEntry{
      QStringLiteral("{fmt}"), QStringLiteral("the Quillpost relay"), QStringLiteral("MIT"),
      QStringLiteral("Copyright (c) 2012 - present, Victor Zverovich and {fmt} contributors\n\n") +
          QString::fromLatin1(kMitBody) +
          QStringLiteral("\n\n--- Optional exception to the license ---\n\n"
                         "As an exception, if, as a result of your compiling your source code, portions of "
                         "this Software are embedded into a machine-executable object form of such source "
                         "code, you may redistribute such embedded portions in such object form without "
                         "including the above copyright and permission notices.")};
  list << standardLibraryEntry();
  return list;
}

}  // namespace quillpost
