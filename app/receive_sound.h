// The sound played when a fax has arrived.
#pragma once

#include <QString>
#include <functional>

namespace quillon {

// Starts playing a sound file and returns at once. A machine without a sound device, or a file
// that cannot be played, is silent: a missing sound is no reason to bother the user.
void PlayReceiveSound(const QString& path);

// Told of every sound asked for, before it plays (for the tests).
void SetReceiveSoundObserver(std::function<void(const QString&)> observer);

}  // namespace quillon
