// The first screen: the boxed title, the identifier and the credits. It hides the text
// cursor for the rest of the run, and returns on Enter; every other key is dropped.
#pragma once

void showTitle();
