#pragma once
// The process-wide sound player: the message sound and the download-finished sound from the program
// folder's wav/. Playing never blocks the caller; several sounds may play at once.

#include <QString>
#include <QWidget>

class VL_Play_Music_Manage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMessageSound = 1;
    static constexpr int kDownloadDoneSound = 2;

    // The one player, created on first use; GUI thread only.
    static VL_Play_Music_Manage* instance();

    // Starts the sound of that kind and returns at once. A kind without a file, or a missing file, plays
    // nothing and says nothing.
    void play(int kind);
    // Starts the sound file; false when there is nothing to play.
    bool play_file(const QString& path);

    // The program folder's file of a kind (1 message, 2 download finished); empty for other kinds.
    static QString sound_path(int kind);

    // Sounds started and not yet finished.
    int active_sounds() const;

private:
    VL_Play_Music_Manage();
    void stop_all();
};
