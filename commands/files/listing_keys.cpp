/*
 * Polls without blocking, so an untouched keyboard lets the listing run straight on.
 */
#include "commands/files/listing_keys.h"

#include "platform/console.h"

bool ListingGoesOnAfterKeys() {
    if (!ConsoleKeyWaiting()) {
        return true;
    }
    if (ConsoleReadKey() == KeyEscape) {
        return false;
    }
    return ConsoleReadKey() != KeyEscape;
}
