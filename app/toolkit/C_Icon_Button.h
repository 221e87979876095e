#pragma once
// A push button holding an 18 by 18 icon and a text; its background darkens under the mouse.

#include <QPixmap>
#include <QPushButton>

class QGridLayout;
class QLabel;

class C_Icon_Button : public QPushButton {
    Q_OBJECT
public:
    // Created without a parent: the owner lays it out.
    C_Icon_Button(const QString& text, QWidget* owner = nullptr);

    void set_icon(const QString& path);

    QLabel* icon_label() const { return icon_label_; }
    QLabel* text_label() const { return text_label_; }

signals:
    // Emitted on press, without the push button's own handling.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void set_window_colour(int red, int green, int blue);

    QGridLayout* grid_ = nullptr;
    QLabel* icon_label_ = nullptr;
    QPixmap icon_;
    QLabel* text_label_ = nullptr;
};
