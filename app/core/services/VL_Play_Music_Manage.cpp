#include "core/services/VL_Play_Music_Manage.h"

#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace {

// A sound object that never reports its end (no audio device) is removed after this.
constexpr int kLongestSoundMs = 60000;

} // namespace

VL_Play_Music_Manage::VL_Play_Music_Manage()
    : QWidget(nullptr)
{
    // The player outlives the application object; its sounds stop while the event loop still runs.
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &VL_Play_Music_Manage::stop_all);
}

void VL_Play_Music_Manage::stop_all()
{
    qDeleteAll(findChildren<QSoundEffect*>(QString(), Qt::FindDirectChildrenOnly));
}

VL_Play_Music_Manage* VL_Play_Music_Manage::instance()
{
    static VL_Play_Music_Manage* const player = new VL_Play_Music_Manage; // lives until the process ends
    return player;
}

QString VL_Play_Music_Manage::sound_path(int kind)
{
    switch (kind) {
    case kMessageSound:
        return application_folder + QStringLiteral("wav/message_sound.wav");
    case kDownloadDoneSound:
        return application_folder + QStringLiteral("wav/downokspund.wav");
    default:
        return QString();
    }
}

void VL_Play_Music_Manage::play(int kind)
{
    play_file(sound_path(kind));
}

bool VL_Play_Music_Manage::play_file(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // QSoundEffect loads and plays asynchronously, so the caller (the chat window on a new message) never
    // waits; each sound has its own object, so sounds overlap rather than queue.
    auto* effect = new QSoundEffect(this);
    connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying() && effect->status() != QSoundEffect::Loading)
            effect->deleteLater();
    });
    connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error)
            effect->deleteLater();
    });
    QTimer::singleShot(kLongestSoundMs, effect, &QObject::deleteLater);
    effect->setSource(QUrl::fromLocalFile(path));
    effect->play();
    return true;
}

int VL_Play_Music_Manage::active_sounds() const
{
    return findChildren<QSoundEffect*>(QString(), Qt::FindDirectChildrenOnly).size();
}
