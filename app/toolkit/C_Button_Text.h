#pragma once
// A 60 by 60 square, wider where its caption needs it: a picture button with a caption under it (title-bar and
// help-window buttons).

#include <QWidget>

class My_button;
class QGridLayout;
class QLabel;

class C_Button_Text : public QWidget {
    Q_OBJECT
public:
    // Created without a parent: the owner puts it into a layout. id is carried by id_clicked(int).
    C_Button_Text(QWidget* owner, int frame_count, const QString& picture_path, const QString& caption,
                  int id = 0);

    // 0 or less, or above the frame count, shows frame 1.
    void show_frame(int n);
    void set_badge(int count);
    bool set_clickable(bool on);
    bool set_tip(const QString& text);
    void set_id(int id) { id_ = id; }
    int id() const { return id_; }

    My_button* picture_button() const { return button_; }
    QLabel* caption_label() const { return caption_; }

signals:
    void id_clicked(int);
    void clicked();

public slots:
    void slot_imageclick();

private:
    My_button* button_ = nullptr;
    QLabel* caption_ = nullptr;
    int frame_count_;
    QGridLayout* grid_ = nullptr;
    int id_;
};
