/*
 * Hands the command line to startUp, whose result becomes the exit status.
 */
#include "gui/start_up.h"

int main(int argc, char** argv) { return sitegrab::gui::startUp(argc, argv); }
