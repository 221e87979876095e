#pragma once
// A print job's page settings: what the sender's settings record maps to and the print service honours.

// How a job's pages are printed. Each "printer" value (and 0) keeps the queue's own setting.
struct PageSettings {
    enum class Orientation { printer, portrait, landscape };
    enum class Duplex { printer, none, long_edge, short_edge };
    enum class Colour { printer, grayscale, colour };
    int copies = 0;
    Orientation orientation = Orientation::printer;
    double paper_width_mm = 0; // both set: that paper
    double paper_height_mm = 0;
    Duplex duplex = Duplex::printer;
    Colour colour = Colour::printer;
    int collate = -1;          // -1 the queue's, 0 off, 1 on
    int resolution_dpi = 0;
};
