#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;

// The file a SoundFilename setting names: a relative name ("default.wav") is
// looked up in the program folder, whatever the working folder is.
QString SoundFilePath(const QString& setting);

// Plays WAV files asynchronously; lives on the main thread. A file that is
// missing or cannot be played, or a machine without a sound device, gives
// silence and nothing else.
class TSoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit TSoundPlayer(QObject* parent = nullptr);
    ~TSoundPlayer() override;

    void PlaySoundFile(const QString& path);

private:
    // Created on first use, so that a program that never plays a sound never
    // opens the audio system.
    QSoundEffect* effect_ = nullptr;
};
