#pragma once

void showTitle();
