#include <QSettings>

#include "platform.h"

namespace quillpost {

namespace {

// Writes still under way when the application ends.
constexpr int kWriteWaitMs = 3000;

}  // namespace

SettingsPreferences::SettingsPreferences() : writer_(std::make_unique<QThreadPool>()) {
  // One writer keeps the writes in the order they were made.
  writer_->setMaxThreadCount(1);
  QSettings settings;
  for (const QString& key : settings.allKeys()) values_.insert(key, settings.value(key));
}

SettingsPreferences::~SettingsPreferences() { flush(); }

void SettingsPreferences::flush() { writer_->waitForDone(kWriteWaitMs); }

bool SettingsPreferences::boolValue(const QString& key) { return values_.value(key, false).toBool(); }

void SettingsPreferences::setBool(const QString& key, bool value) { store(key, value); }

QString SettingsPreferences::stringValue(const QString& key) { return values_.value(key).toString(); }

void SettingsPreferences::setString(const QString& key, const QString& value) { store(key, value); }

void SettingsPreferences::store(const QString& key, const QVariant& value) {
  values_.insert(key, value);
  writer_->start([key, value] {
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
  });
}

}  // namespace quillpost
