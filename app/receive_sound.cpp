/*
 * Plays the arrival sound without waiting for it. Each call makes its own QSoundEffect, owned by
 * the application object. That effect deletes itself later when loading fails or playback stops. A
 * process-wide observer, when one is set, is told of every request first.
 */
#include "app/receive_sound.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

namespace quillon {

namespace {
std::function<void(const QString&)>& Observer() {
  static std::function<void(const QString&)> observer;
  return observer;
}
}  // namespace

void SetReceiveSoundObserver(std::function<void(const QString&)> observer) { Observer() = std::move(observer); }

void PlayReceiveSound(const QString& path) {
  // The observer also hears empty paths, which then play nothing.
  if (Observer()) Observer()(path);
  if (path.isEmpty()) return;
  // One effect per sound, gone when it has played or failed to load.
  auto* effect = new QSoundEffect(QCoreApplication::instance());
  QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
    if (effect->status() == QSoundEffect::Error) effect->deleteLater();
  });
  QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
    if (!effect->isPlaying()) effect->deleteLater();
  });
  effect->setSource(QUrl::fromLocalFile(path));
  effect->play();
}

}  // namespace quillon
