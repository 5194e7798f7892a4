# Homebrew formula for the quillpost command-line tool and Mac relay.
#
# Before publishing a release: point url at its source tarball and replace the
# sha256 below (a placeholder of zeros) with `shasum -a 256` of that tarball.
# The version in url must be project(VERSION) in the top CMakeLists.txt; the
# packaging syntax test checks that.
class Quillpost < Formula
  desc "Send and read texts through your own iPhone number, by way of a Mac"
  homepage "https://quillpost.app"
  url "https://quillpost.app/releases/quillpost-1.0.0.tar.gz"
  # PLACEHOLDER: not the checksum of a real tarball.
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license :cannot_represent # PLACEHOLDER: set the project's SPDX licence before publishing.

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkgconf" => :build
  # {fmt} is used header-only: nothing of it is linked or shipped.
  depends_on "fmt" => :build
  depends_on :macos

  uses_from_macos "curl"
  # The configure step looks for SQLite; the tool itself reads Messages'
  # database through the system's /usr/bin/sqlite3.
  uses_from_macos "sqlite" => :build

  def install
    # A release build: no tests, no stand-in server, no simulated Mac, no
    # application (the cask ships that), and the fixed macOS paths are the
    # real ones (the simulated-Mac seam is off).
    args = %w[
      -DBUILD_TESTING=OFF
      -DQUILLPOST_BUILD_APP=OFF
      -DQUILLPOST_BUILD_SERVER=OFF
      -DQUILLPOST_BUILD_MACSIM=OFF
      -DQUILLPOST_SYSTEM_ROOT_SEAM=OFF
    ]
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", *args, *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  # `brew services start quillpost` runs the relay at login, as a job of its
  # own beside the one `quillpost relay install` writes (app.quillpost.relay):
  # use one or the other. A second relay stays stopped while the first runs.
  service do
    run [opt_bin/"quillpost", "relay", "run"]
    environment_variables PATH: std_service_path_env, QUILLPOST_LAUNCHD: "1"
    # Restarted after a failing exit only: the relay exits 0 when this Mac is
    # not paired or another relay already runs, and must then stay stopped.
    keep_alive successful_exit: false
    throttle_interval 10
    log_path var/"log/quillpost.log"
    error_log_path var/"log/quillpost.log"
  end

  def caveats
    <<~EOS
      This quillpost is built from source, so it is only ad-hoc signed. macOS
      ties Full Disk Access to the exact build it was granted to and drops the
      grant at every `brew upgrade`: the relay then cannot read Messages'
      database (incoming texts are not forwarded, sends are not confirmed)
      until you grant it again in System Settings > Privacy & Security >
      Full Disk Access. `quillpost relay doctor` names the file to grant.

      For a relay that keeps its grant across updates, use the signed app,
      which runs the relay itself:
        brew install --cask quillpost-app

      To run the relay from this formula instead, use one of
        brew services start quillpost
        quillpost relay install
      (not both). Either records #{opt_bin}/quillpost, which follows upgrades.
    EOS
  end

  test do
    assert_match version.to_s, shell_output("#{bin}/quillpost --version")
  end
end
