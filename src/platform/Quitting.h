#pragma once

// True once the application's event loop has ended (or the application
// object is going away): from then on nothing answers calls made to the main
// thread, and programs still waited for are stopped.
bool ApplicationQuitting();
