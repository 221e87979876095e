#pragma once
// The base of the small buttons that show a picture with a caption. It keeps the picture strip, the caption and
// the frame count; a subclass builds the picture button and the label from them and places them. A click on
// the picture is re-emitted as clicked(), then id_clicked(id).

#include <QString>
#include <QWidget>

class My_button;
class QGridLayout;
class QLabel;

class Father_Button_Text : public QWidget {
    Q_OBJECT
public:
    Father_Button_Text(int frames, const QString& picture, const QString& text);
    ~Father_Button_Text() override;

    // Creates the layout, the picture button and the label.
    virtual void build() = 0;

    // False (and nothing changes) before build has made the picture button.
    bool set_clickable(bool on);
    bool set_tip(const QString& text);

    My_button* picture_button() const { return button_; }
    QLabel* text_label() const { return label_; }
    int id() const { return id_; }

signals:
    void id_clicked(int id);
    void clicked();

public slots:
    void slot_imageclick();

protected:
    QString picture_;
    QString text_;
    int frames_;
    My_button* button_ = nullptr;
    QLabel* label_ = nullptr;
    QGridLayout* grid_ = nullptr;
    int id_ = 0;
};
