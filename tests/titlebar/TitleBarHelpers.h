#pragma once
// Small helpers shared by the title-bar tests.

#include "../mainwindow/MainWindowFixture.h"

#include "core/network/ManageNetObj.h"
#include "mainwindow/TitleBar.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/My_button.h"

inline void set_own_state(MainWidget& w, int state)
{
    UserInformation_Model own = w.get_manage_net_obj()->my_user_info_copy();
    own.set_state(state);
    w.get_manage_net_obj()->set_my_user_info(own);
}

// Which of the six navigation buttons is selected (not clickable, frame 2); -1 for none, -2 when the buttons
// disagree with each other.
inline int selected_nav(const TitleBar& bar)
{
    int selected = -1;
    for (int i = 0; i < TitleBar::NavCount; ++i) {
        C_Button_Text* button = bar.nav_button(i);
        const bool on = !button->picture_button()->is_clickable();
        if (on != (button->picture_button()->current_frame() == 2))
            return -2;
        if (on) {
            if (selected != -1)
                return -2;
            selected = i;
        }
    }
    return selected;
}
