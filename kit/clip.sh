#!/bin/bash
# Starts the clipping engine with a Python that has OpenCV. The engine
# replaces this shell (exec), so the process the host keeps is the engine.

# Only shell built-ins here: the caller's PATH may be anything.
self="${BASH_SOURCE[0]}"
case "$self" in
  */*) dir="${self%/*}" ;;
  *) dir=. ;;
esac
here="$(CDPATH= cd -- "${dir:-/}" && pwd)"
pack="${TALVENORO_KIT:-$here/kit}"

has_vision() {
  [ -f "$1" ] && [ -x "$1" ] && "$1" -I -c 'import cv2, numpy' >/dev/null 2>&1
}

# The pack's own Python always runs isolated from the user's settings.
if has_vision "$pack/python/bin/python3"; then
  exec "$pack/python/bin/python3" -I "$here/engine.py" "$@"
fi

others=(/Library/Frameworks/Python.framework/Versions/*/bin/python3
        /opt/homebrew/bin/python3 /usr/local/bin/python3)

for py in "${others[@]}" /usr/bin/python3; do
  if has_vision "$py"; then
    exec "$py" "$here/engine.py" "$@"
  fi
done

# No OpenCV anywhere: let the engine say what is missing, if a Python can.
for py in "${others[@]}"; do
  # A folder is "executable" too: only a file will do.
  if [ -f "$py" ] && [ -x "$py" ]; then
    exec "$py" "$here/engine.py" "$@"
  fi
done

echo '{"t":"error","message":"needs Python 3 with OpenCV on this computer"}'
exit 1
