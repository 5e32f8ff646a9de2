#!/usr/bin/env bash
# Builds what the Windows widget links against from Debian's own source
# packages, with the MinGW-w64 cross compiler, into a cache folder:
#   Qt 6.4 (qt6-base: Core, Gui, Widgets, Network, Test and the Windows
#   platform plugin; qt6-svg: Svg), SQLite (sqlite3), nlohmann-json's
#   headers, and an ffmpeg.exe with just what the widget asks of ffmpeg
#   (ffmpeg, with Opus from opus).
# The cache is named by its recipe (this script and the toolchain file), so a
# changed recipe builds anew and an unchanged one is taken as it is. Build
# folders remember the recipe of their own part, so a changed recipe rebuilds
# only the parts it changes.
#
#   scripts/windows-deps.sh            build (or take) the cache; prints its folder
#   scripts/windows-deps.sh --prefix   print the cache folder of this recipe, build nothing
#   scripts/windows-deps.sh --pack DIR write the built cache as one tarball into DIR
#   scripts/windows-deps.sh --ready    take a tarball of this recipe if there is one;
#                                      true when the cache is complete, builds nothing
#
# ORVANTA_WINDOWS_DEPS: where caches live (default ~/.cache/orvanta-rec/windows-deps).
# ORVANTA_WINDOWS_DEPS_TARBALLS: a folder of packed caches to unpack instead of
#   building (default: ../shared/windows-deps beside the checkout).
set -euo pipefail
self=$(realpath "$0")
src=$(cd "$(dirname "$self")/.." && pwd)
toolchain="$src/cmake/mingw-w64.cmake"
recipe=$(cat "$self" "$toolchain" | sha256sum | cut -c1-12)
root=${ORVANTA_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-rec/windows-deps}
prefix="$root/$recipe"
tarballs=${ORVANTA_WINDOWS_DEPS_TARBALLS:-$src/../shared/windows-deps}
tarball_name="orvanta-windows-deps-$recipe.tar.zst"
jobs=${ORVANTA_JOBS:-$(nproc)}

case "${1:-}" in
  --prefix)
    echo "$prefix"
    [ -f "$prefix/.complete" ]
    exit
    ;;
  --pack)
    out=${2:?--pack needs a folder}
    [ -f "$prefix/.complete" ] || { echo "windows-deps: nothing built for recipe $recipe" >&2; exit 1; }
    mkdir -p "$out"
    tar -C "$root" --zstd -cf "$out/$tarball_name" "$recipe"
    echo "$out/$tarball_name"
    exit
    ;;
  --ready | "") ;;
  *) echo "usage: $0 [--prefix | --pack DIR | --ready]" >&2; exit 2 ;;
esac

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$tarballs/$tarball_name" ]; then
  mkdir -p "$root"
  tar -C "$root" --zstd -xf "$tarballs/$tarball_name"
  [ -f "$prefix/.complete" ] || { echo "windows-deps: $tarballs/$tarball_name is incomplete" >&2; exit 1; }
  echo "$prefix"
  exit 0
fi
[ "${1:-}" = --ready ] && exit 1

started=$(date +%s)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Source packages come from the same archive as the binary ones.
deb_src=/etc/apt/sources.list.d/orvanta-deb-src.sources
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q Sources; then
  if [ ! -f "$deb_src" ]; then
    sed -n '/^Types:/,$p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
      sed 's/^Types: deb$/Types: deb-src/' | $SUDO tee "$deb_src" >/dev/null
  fi
  $SUDO apt-get update -q >/dev/null
fi
# The host side: Qt's own tools of the same version, the cross compiler, Tcl
# for SQLite's amalgamation, zstd for the tarball.
"$src/scripts/install-deps.sh" >/dev/null
need=()
for p in qt6-base-dev-tools qt6-base-private-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
         tcl dpkg-dev zstd pkg-config make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
[ ${#need[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null

# The sources and build folders are shared by every recipe, so a changed
# recipe rebuilds only what it changes; what is installed is per recipe.
work="$root/work"
mkdir -p "$work" "$prefix"
cd "$work"

# The recipe of one part: its lines of this script (between "# >>> NAME" and
# "# <<< NAME") and the toolchain file.
part_recipe() {
  { sed -n "/^# >>> $1\$/,/^# <<< $1\$/p" "$self"; cat "$toolchain"; } | sha256sum | cut -c1-12
}
# True when a build folder was configured by the current recipe of its part.
configured() { # folder part
  [ -f "$1/.orvanta-recipe" ] && [ "$(cat "$1/.orvanta-recipe")" = "$(part_recipe "$2")" ]
}

source_dir() { # package → its unpacked source folder
  local dir
  dir=$(find . -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  if [ -z "$dir" ]; then
    apt-get source -q "$1" >/dev/null
    dir=$(find . -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  fi
  echo "$work/${dir#./}"
}

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
       -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
       -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
if command -v ccache >/dev/null; then
  cross+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Qt: only what the widget uses. Debian strips the Wacom headers, hence no
# tablet events; with OpenGL off the Windows plugin still compiles its
# dynamic-GL branch unless that is switched off too. TLS is the system's own
# (Schannel); the bundled zlib, PCRE2, HarfBuzz, libpng and FreeType are used.
# Qt is relocatable: one build is installed into the cache of every recipe.
# >>> qtbase
if [ ! -f "$prefix/.qtbase" ]; then
  qtbase=$(source_dir qt6-base)
  if ! configured "$work/build-qtbase" qtbase; then
    cmake -S "$qtbase" -B "$work/build-qtbase" "${cross[@]}" \
      -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
      -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
      -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
      -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
      -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_sql_sqlite=OFF \
      > "$work/qtbase.configure.log"
    part_recipe qtbase > "$work/build-qtbase/.orvanta-recipe"
  fi
  cmake --build "$work/build-qtbase" -j "$jobs" > "$work/qtbase.build.log"
  cmake --install "$work/build-qtbase" --prefix "$prefix" > /dev/null
  touch "$prefix/.qtbase"
fi
# <<< qtbase

# Debian's archive as this machine reaches it serves qt6-svg's .dsc but not
# its tarballs; without them the widget is built without Qt Svg and draws the
# pictures the host renders for it at build time.
if [ ! -f "$prefix/.qtsvg" ] && [ ! -f "$prefix/.qtsvg-missing" ]; then
  if qtsvg=$(source_dir qt6-svg 2>/dev/null) && [ -f "$qtsvg/CMakeLists.txt" ]; then
    cmake -S "$qtsvg" -B "$work/build-qtsvg" "${cross[@]}" -DBUILD_SHARED_LIBS=ON \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF > "$work/qtsvg.configure.log"
    cmake --build "$work/build-qtsvg" -j "$jobs" > "$work/qtsvg.build.log"
    cmake --install "$work/build-qtsvg" > /dev/null
    touch "$prefix/.qtsvg"
  else
    echo "windows-deps: the source of qt6-svg cannot be fetched; Qt Svg is left out" >&2
    touch "$prefix/.qtsvg-missing"
  fi
fi

# SQLite: the amalgamation is made on the host, then compiled for Windows as
# a static library with the threading Debian's build has.
if [ ! -f "$prefix/.sqlite" ]; then
  sqlite=$(source_dir sqlite3)
  mkdir -p "$work/build-sqlite"
  (cd "$work/build-sqlite" && "$sqlite/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
  mingw_cc=(x86_64-w64-mingw32-gcc-posix)
  command -v ccache >/dev/null && mingw_cc=(ccache "${mingw_cc[@]}")
  "${mingw_cc[@]}" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$work/build-sqlite/sqlite3.c" -o "$work/build-sqlite/sqlite3.o"
  mkdir -p "$prefix/lib" "$prefix/include"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/build-sqlite/sqlite3.o"
  cp "$work/build-sqlite/sqlite3.h" "$prefix/include/"
  touch "$prefix/.sqlite"
fi

# nlohmann-json is headers only: Debian's own, copied with its CMake package
# so that the cross build finds it inside the cache and nothing else of the
# host's /usr/include.
if [ ! -f "$prefix/.nlohmann" ]; then
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$prefix/.nlohmann"
fi

# ffmpeg for packing, converting and cutting: WAV in, Opus out, and the
# common audio formats a meeting may be imported from. Built statically with
# Opus from Debian's opus source, so that ffmpeg.exe needs no DLL of its own.
# >>> ffmpeg
if [ ! -f "$prefix/.ffmpeg" ]; then
  mingw_cc=x86_64-w64-mingw32-gcc-posix
  if ! configured "$work/build-opus" ffmpeg; then
    opus=$(source_dir opus)
    rm -rf "$work/build-opus" "$work/opus-root"
    mkdir -p "$work/build-opus"
    # Opus asks for the C library's fortified copies, which MinGW keeps in
    # libssp; ffmpeg then would not link against it without saying why.
    (cd "$work/build-opus" && CC="$mingw_cc" CFLAGS="-O2" CPPFLAGS="-D_FORTIFY_SOURCE=0" "$opus/configure" --host=x86_64-w64-mingw32 \
      --prefix="$work/opus-root" --disable-shared --enable-static --disable-doc \
      --disable-extra-programs > "$work/opus.configure.log" &&
      make -j "$jobs" > "$work/opus.build.log" && make install > /dev/null)
    part_recipe ffmpeg > "$work/build-opus/.orvanta-recipe"
  fi
  if ! configured "$work/build-ffmpeg" ffmpeg; then
    ffmpeg=$(source_dir ffmpeg)
    rm -rf "$work/build-ffmpeg"
    mkdir -p "$work/build-ffmpeg"
    (cd "$work/build-ffmpeg" && PKG_CONFIG_PATH="$work/opus-root/lib/pkgconfig" "$ffmpeg/configure" \
      --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- \
      --cc="$mingw_cc" --cxx=x86_64-w64-mingw32-g++-posix --pkg-config=pkg-config \
      --pkg-config-flags=--static --extra-ldflags=-static --prefix=/ \
      --disable-everything --disable-autodetect --disable-doc --disable-debug --disable-network \
      --disable-avdevice --disable-postproc --disable-swscale --disable-ffplay --disable-ffprobe \
      --disable-x86asm --enable-w32threads --enable-libopus --enable-encoder=libopus,pcm_s16le \
      --enable-decoder=libopus,opus,vorbis,flac,alac,mp3,mp3float,aac,aac_latm,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,pcm_u8,pcm_alaw,pcm_mulaw \
      --enable-demuxer=wav,w64,ogg,mp3,aac,mov,matroska,flac,caf,aiff \
      --enable-muxer=opus,ogg,wav --enable-parser=opus,vorbis,flac,aac,mpegaudio \
      --enable-filter=aformat,aresample,apad,atrim,join,anull,anullsink,abuffer,abuffersink,amix,pan,volume \
      --enable-protocol=file,pipe > "$work/ffmpeg.configure.log")
    part_recipe ffmpeg > "$work/build-ffmpeg/.orvanta-recipe"
  fi
  make -C "$work/build-ffmpeg" -j "$jobs" ffmpeg.exe > "$work/ffmpeg.build.log"
  mkdir -p "$prefix/ffmpeg"
  x86_64-w64-mingw32-strip -o "$prefix/ffmpeg/ffmpeg.exe" "$work/build-ffmpeg/ffmpeg.exe"
  touch "$prefix/.ffmpeg"
fi
# <<< ffmpeg

# The MinGW runtime the programs need beside them (the widget's folder takes
# copies; the test programs are linked statically).
mkdir -p "$prefix/runtime"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  found=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
  [ -f "$found" ] || found=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -name "$dll" -path '*posix*' 2>/dev/null | head -n 1)
  [ -f "$found" ] || found=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -name "$dll" 2>/dev/null | head -n 1)
  cp "$found" "$prefix/runtime/"
done

echo "$recipe built in $(( $(date +%s) - started )) s with $jobs jobs" > "$prefix/.complete"
echo "$prefix"
