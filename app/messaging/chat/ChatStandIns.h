#pragma once
// The pieces the chat window embeds. The share browser has its own home now; this header only brings it in.

#include "sharing/browser/ShareFilebrowse.h"
