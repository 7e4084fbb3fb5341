// The unit that carries the shared precompiled header (cmake/TovaliPch.cmake); nothing of its own.
