#pragma once
// The mouse logic that the toolkit's clickable labels share: the clickable flag with its cursor, and a press
// that becomes a click only when it is released before the mouse leaves.

class QWidget;

class ClickState {
public:
    // Clickable, with the pointing-hand cursor on the widget.
    explicit ClickState(QWidget* widget);

    // The cursor follows the flag; switching it off also forgets a press in progress.
    void set_clickable(bool on);
    bool clickable() const { return clickable_; }
    bool pressed() const { return pressed_; }

    // Each returns whether the widget reacts to the event at all (its flag is on).
    bool press();
    bool leave();
    bool enter() const { return clickable_; }
    // True when this release ends a press, which it clears: the widget emits its click.
    bool release();

    // For widgets that ignore the flag: a press is noted and taken whatever it says.
    void press_anyway() { pressed_ = true; }
    bool take_press();
    void forget_press() { pressed_ = false; }

private:
    QWidget* widget_;
    bool clickable_ = true;
    bool pressed_ = false;
};
