#pragma once
// A browser window of its own and the program's small window that goes with it are placed as one: the
// companion at the top, the browser window right under it, the pair centred on the companion's screen.
#include <QDialog>

#include "Browser.HeadedSession.h"

// Gives the companion the browser window's width and the height its contents take, plus growth (room
// for contents that grow after it is shown, so that it never grows into the browser window), moves it,
// and sets where the browser window goes.
void PlaceCompanionAndBrowser(QDialog& companion, int browserWidth, int browserHeight, THeadedSessionOptions& options,
                              int growth = 0);
