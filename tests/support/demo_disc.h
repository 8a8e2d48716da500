// The demo disc of scripts/play.sh: a 40 s title (1280 x 720 H.264 test
// picture, AC-3 tones) with four chapter marks and presentation-graphics
// subtitles on PID 0x1200 that name each chapter.
#pragma once

#include <string>
#include <vector>

// Chapter marks of the demo title, in seconds from its start.
extern const std::vector<double> demo_marks;
// Each chapter's subtitle is shown from this long after its mark ...
constexpr double DEMO_SUB_FROM = 1.0;
// ... until this long after it.
constexpr double DEMO_SUB_TO = 6.0;

// Writes the demo disc tree at root. Throws on failure.
void make_demo_disc(const std::string &root);
