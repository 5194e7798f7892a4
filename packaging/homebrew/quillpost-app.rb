# Homebrew cask for Quillpost.app, the menu-bar application that runs the
# relay with a signed copy of the tool inside its bundle.
#
# Before publishing a release: the .dmg is what scripts/macos-release makes
# (out/macos-release/Quillpost-<version>.dmg); upload it, set version to
# project(VERSION) in the top CMakeLists.txt (the packaging syntax test checks
# that) and replace the sha256 below (a placeholder of zeros) with
# `shasum -a 256` of the .dmg.
cask "quillpost-app" do
  version "1.0.0"
  # PLACEHOLDER: not the checksum of a real download.
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  url "https://quillpost.app/releases/Quillpost-#{version}.dmg"
  name "Quillpost"
  desc "Menu-bar relay that sends and receives texts from scripts through Messages"
  homepage "https://quillpost.app"

  depends_on macos: :ventura

  app "Quillpost.app"

  uninstall quit: "app.quillpost.Quillpost"

  # The settings folder (API key, pairing, the relay's state) is shared with
  # the command-line tool.
  zap trash: [
    "~/Library/Application Support/Quillpost",
    "~/Library/Caches/app.quillpost.Quillpost",
    "~/Library/HTTPStorages/app.quillpost.Quillpost",
    "~/Library/Logs/Quillpost",
    "~/Library/Preferences/app.quillpost.Quillpost.plist",
    "~/Library/Saved Application State/app.quillpost.Quillpost.savedState",
  ]
end
