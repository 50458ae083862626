#pragma once
// A browser window of its own and the program's small window that goes with it are placed as one: the
// companion at the top, the browser window right under it, the pair centred on the companion's screen.
#include <QDialog>

#include "Browser.HeadedSession.h"

// Moves the companion (giving it the browser window's width) and sets where the browser window goes.
void PlaceCompanionAndBrowser(QDialog& companion, int browserWidth, int browserHeight, THeadedSessionOptions& options);
