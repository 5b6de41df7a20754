#pragma once

// DIR and TYPE test for a key after each entry or chunk: a key pauses the
// listing until the next key, and ESC, pressed first or as the resuming key,
// ends it. False when the listing must end.
bool ListingGoesOnAfterKeys();
