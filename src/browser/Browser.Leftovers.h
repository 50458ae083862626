#pragma once
// What the program's browsers leave on disk when they end with the program in a kill (kill -9, a power cut,
// a lost display): the profiles of its windows and of its agents' browsers, and each browser's
// single-instance folder in the system's temporary folder ("org.chromium.Chromium.XXXXXX", which a browser
// removes only when it ends in order). A browser that ends in order takes its folders with it; what a killed
// run left goes at the engine's next start.
#include <string>
#include <vector>

// The folder of the windows' profiles beside an engine's profile ("<profile>-windows").
std::string WindowProfilesFolder(const std::string& engineProfile);

// The single-instance folder that the profile's browser made in the temporary folder, as the profile links
// to it: "" when there is none, or when it is not plainly the browser's and ours.
std::string BrowserTempFolder(const std::string& profile);
// Removes the browser's entries of a single-instance folder, then the folder when nothing else is in it.
// "" does nothing.
void RemoveBrowserTempFolder(const std::string& folder);

// True while a running browser of this machine holds the profile (the browser's own lock in the profile
// names it). A lock of another machine counts as held: whether its browser runs cannot be told here.
bool ProfileHeld(const std::string& profile);

// What a killed run left of the browsers of an engine's profile: the single-instance folder of the
// profile's last browser, and every profile in the folders given (each with its single-instance folder).
// Nothing goes while a running browser holds the engine's profile (another running copy of the program
// owns these folders then), nor a profile that a running browser holds.
void RemoveKilledRunsBrowserFolders(const std::string& engineProfile, const std::vector<std::string>& profileFolders);
