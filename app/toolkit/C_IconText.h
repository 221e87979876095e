#pragma once
// An icon with a name and, by style, a size text and a note (0: two lines), the name alone (1), or the name
// with a note or note picture (2), with an optional check box. The first cell of a table row; its name is
// underlined while the row is hovered. A release on any of its labels is a click.

#include <QLabel>
#include <QPixmap>
#include <QWidget>

class C_IconText;
class QCheckBox;
class QGridLayout;
class QIcon;

// A label that passes its mouse events on to the C_IconText it belongs to, after its own handling.
class DK_Label : public QLabel {
    Q_OBJECT
public:
    explicit DK_Label(C_IconText* owner);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    C_IconText* owner_;
};

class C_IconText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 32;

    // The parent is not used: a layout adopts the widget.
    C_IconText(QWidget* parent, int style);

    void set_name(const QString& name);
    void set_size_text(const QString& text);
    void set_note(const QString& note);
    void set_width(int width);
    // Styles 0 and 1: the name underlined or plain. Style 2 keeps its look.
    void set_link_look(bool on);
    void set_checkable(bool on);
    void set_icon(const QIcon* icon);
    void set_icon_file(const QString& path);
    void set_note_picture(const QString& path, int width, int height);

    void forward_enter(QEvent* event);
    void forward_leave(QEvent* event);
    void forward_press(QMouseEvent* event);
    void forward_release(QMouseEvent* event);

    QString name() const { return name_; }
    QString size_text() const { return size_text_; }
    QString note() const { return note_; }
    int style() const { return style_; }
    DK_Label* name_label() const { return name_label_; }
    DK_Label* size_label() const { return size_label_; }
    DK_Label* note_label() const { return note_label_; }
    QCheckBox* check_box() const { return check_; }
    QWidget* icon_area() const { return icon_area_; }
    const QPixmap& icon_picture() const { return icon_picture_; }

signals:
    void clicked();

private:
    void show_icon(const QPixmap& picture);
    QString elided_name() const;

    int style_;
    QGridLayout* outer_ = nullptr;
    QGridLayout* inner_ = nullptr;
    QWidget* icon_area_ = nullptr;
    DK_Label* name_label_ = nullptr;
    DK_Label* size_label_ = nullptr;
    DK_Label* note_label_ = nullptr;
    QCheckBox* check_ = nullptr;
    QPixmap icon_picture_;
    QString name_;
    QString size_text_;
    QString note_;
    int width_ = 0;
};
