// The question whether to show the rules: Y (either case) shows the rules page until
// Enter, N goes on; every other key is dropped.
#pragma once

void offerInstructions();
