#pragma once
// A 25 pixels high selectable entry with a 23 by 23 icon and a text on picture backgrounds. While selected it
// ignores the mouse.

#include <QPixmap>
#include <QWidget>

class QGridLayout;
class QLabel;

class C_Icon_Label_A : public QWidget {
    Q_OBJECT
public:
    // Created without a parent: the owner lays it out.
    C_Icon_Label_A(const QString& text, QWidget* owner, int id);

    void select();
    void unselect();
    int id() const { return id_; }
    bool is_selected() const { return selected_; }
    // The background picture set last (the path), for the owner and tests.
    const QString& background_path() const { return background_; }

signals:
    void clicked(int);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void set_background(const QString& path);

    int id_;
    bool selected_ = false;
    QGridLayout* grid_ = nullptr;
    QLabel* icon_label_ = nullptr;
    QLabel* text_label_ = nullptr;
    QPixmap icon_;
    QString background_;
};
