#pragma once
// The bar that heads the friends side's pages: 36 pixels of the page-head picture, the back button centred in a
// 120-pixel first column and a second column that stretches. The page lays its other buttons into the grid.

class My_button;
class QGridLayout;
class QWidget;

struct PageTopBar {
    QWidget* bar = nullptr;
    QGridLayout* grid = nullptr;
};

PageTopBar make_page_top_bar(My_button* back);
