#pragma once

// What a window's read of a surface in the session's store found.
enum class SurfaceRead {
    Done,             // the pixels of whole frames were there and were read
    Absent,           // the store holds no such surface
    FrameInProgress,  // the store holds part of a frame: nothing was read
    NotScaled         // no picture at that zoom is kept yet: nothing was read
};
