#pragma once
// Qt 5.15 registers its calendars the first time a date is turned into text, without a lock: two threads
// doing that first at once can get an empty text. One use before any thread starts settles the registry.

void prepare_date_texts();
