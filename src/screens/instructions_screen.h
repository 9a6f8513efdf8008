#pragma once

void offerInstructions();
