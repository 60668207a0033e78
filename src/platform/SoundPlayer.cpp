/*
 * Turns a sound setting into a path and plays the file through one QSoundEffect, created once and
 * then reused.
 */
#include "platform/SoundPlayer.h"

#include "platform/ProgramFolder.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

QString SoundFilePath(const QString& setting)
{
    // An empty setting stays empty; PlaySoundFile then finds no file and returns.
    if (setting.isEmpty() || QFileInfo(setting).isAbsolute())
        return setting;
    return ProgramPath(setting);
}

TSoundPlayer::TSoundPlayer(QObject* parent) : QObject(parent) {}

TSoundPlayer::~TSoundPlayer() = default;

void TSoundPlayer::PlaySoundFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return;
    if (!effect_)
        effect_ = new QSoundEffect(this);
    const QUrl source = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // Playing the same file again keeps the sound that is already loaded.
    if (effect_->source() != source)
        effect_->setSource(source);
    effect_->play();
}
