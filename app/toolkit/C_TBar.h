#pragma once
// One tab of a tab row: a background picture chosen by state and position, with a centred caption. The mouse
// never changes the picture; the owner selects tabs on Dclicked(int).

#include "toolkit/ClickState.h"

#include <QWidget>

class QGridLayout;
class QLabel;

class C_TBar : public QWidget {
    Q_OBJECT
public:
    // Created without a parent: the owner lays it out.
    explicit C_TBar(QWidget* owner = nullptr);

    void set_text(const QString& text);
    // Shows at the next set_state(0).
    void set_normal_image(const QString& path);
    void set_position(int position);
    // 0 normal, 2 selected; other values are stored and change no picture.
    void set_state(int state);
    void set_clickable(bool on);

    int state() const { return state_; }
    int position() const { return position_; }
    bool is_clickable() const { return click_.clickable(); }
    QLabel* caption_label() const { return caption_; }
    // The picture shown now: the path of the last background that loaded (empty before any).
    const QString& background_path() const { return background_; }
    // The picture a state asks for at a position; empty for a state that changes no picture.
    QString picture_for(int state, int position) const;

signals:
    void clicked();
    void Dclicked(int);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QGridLayout* grid_ = nullptr;
    QLabel* caption_ = nullptr;
    QString normal_picture_;
    QString selected_picture_;
    QString leftmost_selected_picture_;
    int state_ = 0;
    // Until the owner gives one, the tab is not leftmost.
    int position_ = -1;
    ClickState click_{this};
    QString background_;
};
