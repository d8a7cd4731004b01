<?php
// Shared by the update server's scripts: settings, path confinement, the
// checksum cache and the replies. Everything a request names is hostile:
// every path is confined to the data root (no "..", no absolute path, no
// control character, no link that resolves outside, no hidden name, never
// scripts/), writes go only into the upload folders.
declare(strict_types=1);

if (realpath($_SERVER['SCRIPT_FILENAME'] ?? '') === __FILE__) {
    http_response_code(404);
    exit;
}

// Upload answers.
const VEK_UPLOAD_OK = '1;';
const VEK_UPLOAD_NO_FILE = '-2';         // no file part, or no usable name
const VEK_UPLOAD_BAD_DESTINATION = '-3'; // destination missing, outside the root or no upload folder
const VEK_UPLOAD_NO_FOLDER = '-4';       // the folder cannot be created or is no folder
const VEK_UPLOAD_WRITE_FAILED = '-5';    // too large, or the file could not be stored
const VEK_FAILED = '-1';

// How deep folders may nest: the client reads a content listing whose
// folders nest at most this many levels, the listed folder counted as the
// first (kMaxFolderDepth in http/VekHTTPReplyParser.h). A folder the scripts
// create is at most VEK_MAX_LEVELS - 1 parts below the data root, so that a
// listing of the whole tree stays readable; no path parameter has more than
// VEK_MAX_LEVELS parts (the deepest folder and a file in it).
const VEK_MAX_LEVELS = 128;

// The checksum cache's bounds: entries kept, and the largest file read.
const VEK_CACHE_DEFAULT_ENTRIES = 50000;
const VEK_CACHE_MAX_BYTES = 32 * 1024 * 1024;
const VEK_CACHE_HEADER = 'vek-checksums 1 ';

// Name parts the web server could run, refused in any part of an uploaded
// name ("x.php.txt" included).
const VEK_EXECUTABLE_PARTS = ['php', 'php3', 'php4', 'php5', 'php7', 'php8', 'phtml', 'pht', 'phps',
    'phar', 'inc', 'cgi', 'fcgi', 'shtml', 'asp', 'aspx', 'jsp', 'htaccess', 'htpasswd'];

/**
 * The settings: the file the web server names in VEK_SERVER_SETTINGS, else
 * /etc/vekupdate/server.ini when it exists, else the defaults (data root =
 * the folder holding scripts/, no uploads, 256 MiB per upload, the checksum
 * cache in cache/checksums beside the data root).
 */
function vek_settings(): array
{
    static $settings = null;
    if ($settings !== null) {
        return $settings;
    }
    $settings = [
        'data_root' => dirname(__DIR__),
        'upload_folders' => [],
        'upload_max_bytes' => 256 * 1024 * 1024,
        'checksum_cache' => null,
        'checksum_cache_entries' => VEK_CACHE_DEFAULT_ENTRIES,
    ];
    $file = getenv('VEK_SERVER_SETTINGS');
    if ($file === false || $file === '') {
        $file = $_SERVER['VEK_SERVER_SETTINGS'] ?? '';
    }
    if ($file !== '' && !is_file($file)) {
        vek_reply(500, VEK_FAILED); // a named settings file that is missing is no default
    }
    if ($file === '' && is_file('/etc/vekupdate/server.ini')) {
        $file = '/etc/vekupdate/server.ini';
    }
    if ($file !== '') {
        $ini = parse_ini_file($file, false, INI_SCANNER_RAW);
        if ($ini === false) {
            vek_reply(500, VEK_FAILED);
        }
        if (isset($ini['data_root']) && $ini['data_root'] !== '') {
            $settings['data_root'] = $ini['data_root'];
        }
        if (isset($ini['upload_folders'])) {
            // Only named folders take uploads: an empty entry, "/" or "."
            // (the data root itself) opens nothing.
            $folders = [];
            foreach (explode(',', $ini['upload_folders']) as $folder) {
                $parts = vek_parts(trim($folder));
                if ($parts === null) {
                    vek_reply(500, VEK_FAILED); // a setting that leaves the root is no setting
                }
                if ($parts) {
                    $folders[] = $parts;
                }
            }
            $settings['upload_folders'] = $folders;
        }
        if (isset($ini['upload_max_bytes']) && ctype_digit(trim($ini['upload_max_bytes']))) {
            $settings['upload_max_bytes'] = (int)trim($ini['upload_max_bytes']);
        }
        if (isset($ini['checksum_cache'])) {
            $settings['checksum_cache'] = trim($ini['checksum_cache']); // empty: no cache
        }
        if (isset($ini['checksum_cache_entries']) && ctype_digit(trim($ini['checksum_cache_entries']))) {
            $settings['checksum_cache_entries'] = (int)trim($ini['checksum_cache_entries']);
        }
    }
    $root = realpath($settings['data_root']);
    if ($root === false || !is_dir($root)) {
        vek_reply(500, VEK_FAILED);
    }
    $settings['data_root'] = $root;
    if ($settings['checksum_cache'] === null) {
        $settings['checksum_cache'] = dirname($root) . '/cache/checksums';
    }
    return $settings;
}

/** Sends the reply text with the status and ends the script. */
function vek_reply(int $status, string $text): never
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    header('Content-Length: ' . strlen($text));
    echo $text;
    exit;
}

/** Ends the script unless the request came with the method. */
function vek_require_method(string $method): void
{
    if (($_SERVER['REQUEST_METHOD'] ?? '') !== $method) {
        header('Allow: ' . $method);
        vek_reply(405, VEK_FAILED);
    }
}

/** The named parameter of the query string (GET) or the form (POST), or null. */
function vek_param(string $name): ?string
{
    $source = ($_SERVER['REQUEST_METHOD'] ?? '') === 'GET' ? $_GET : $_POST;
    $value = $source[$name] ?? null;
    return is_string($value) ? $value : null;
}

/**
 * The parts of a path parameter below the data root ("a/b", "/a/b/",
 * "a\b": one leading "/" means the root), or null when it must be refused:
 * control characters, an absolute or drive path, "..".
 */
function vek_parts(string $path): ?array
{
    if (preg_match('/[\x00-\x1f\x7f]/', $path) || !preg_match('//u', $path)) {
        return null;
    }
    $path = str_replace('\\', '/', $path);
    if (str_starts_with($path, '/')) {
        $path = substr($path, 1);
    }
    if (str_starts_with($path, '/') || preg_match('/^[A-Za-z]:/', $path)) {
        return null;
    }
    $parts = [];
    foreach (explode('/', $path) as $part) {
        if ($part === '' || $part === '.') {
            continue;
        }
        if ($part === '..') {
            return null;
        }
        $parts[] = $part;
    }
    return $parts;
}

/**
 * The path with its links resolved as far as it exists, the rest appended as
 * it is; null when a part exists but cannot be resolved: a dangling link
 * (which leads nowhere we know), or a link leading where PHP's open_basedir
 * does not reach (PHP then answers as if nothing were there: only the
 * parent folder's listing shows the name).
 */
function vek_resolve(string $path): ?string
{
    $probe = $path;
    $rest = '';
    while (($resolved = @realpath($probe)) === false) {
        $parent = dirname($probe);
        if ($parent === $probe || @is_link($probe) || vek_listed_in($parent, basename($probe))) {
            return null;
        }
        $rest = '/' . basename($probe) . $rest;
        $probe = $parent;
    }
    return $resolved . $rest;
}

/** True when the folder's listing holds the name (the listings are read once per request). */
function vek_listed_in(string $folder, string $name): bool
{
    static $listings = [];
    if (!isset($listings[$folder])) {
        $names = @scandir($folder, SCANDIR_SORT_NONE);
        $listings[$folder] = $names === false ? [] : array_flip($names);
    }
    return isset($listings[$folder][$name]);
}

/** True when the path, links resolved as far as it exists, lies in the data root. */
function vek_inside(string $path): bool
{
    $root = vek_settings()['data_root'];
    $resolved = vek_resolve($path);
    return $resolved !== null && ($resolved === $root || str_starts_with($resolved, $root . '/'));
}

/**
 * The parts of a path parameter that the scripts answer for, or null when
 * it is refused: besides what vek_parts() refuses, a hidden part (a name
 * beginning with "."), anything in scripts/ and more than VEK_MAX_LEVELS
 * parts.
 */
function vek_answerable_parts(string $param): ?array
{
    $parts = vek_parts($param);
    if ($parts === null || count($parts) > VEK_MAX_LEVELS) {
        return null;
    }
    if ($parts && strtolower($parts[0]) === 'scripts') {
        return null;
    }
    foreach ($parts as $part) {
        if (str_starts_with($part, '.')) {
            return null;
        }
    }
    return $parts;
}

/** The local path of a path parameter, or null when it is refused. */
function vek_local(string $param): ?string
{
    $parts = vek_answerable_parts($param);
    if ($parts === null) {
        return null;
    }
    $full = vek_settings()['data_root'] . ($parts ? '/' . implode('/', $parts) : '');
    return vek_inside($full) && !vek_in_script_folder($full) ? $full : null;
}

/** True for the script folder and everything in it (links resolved), which no listing shows and no request reaches. */
function vek_in_script_folder(string $path): bool
{
    $resolved = vek_resolve($path);
    $scripts = realpath(__DIR__);
    return $resolved === null || $scripts === false
        || $resolved === $scripts || str_starts_with($resolved, $scripts . '/');
}

/** True when a folder's entry is left out of the listings: the data root's scripts/ (whatever its case). */
function vek_hidden_entry(string $folder, string $name): bool
{
    return $folder === vek_settings()['data_root'] && strtolower($name) === 'scripts';
}

/**
 * True when the folder parameter may be written to: below the data root,
 * no hidden part, never the script folder, at most VEK_MAX_LEVELS - 1 parts
 * deep, and inside one of the upload folders (none when none are set).
 */
function vek_writable_folder(string $param): bool
{
    $parts = vek_answerable_parts($param);
    if ($parts === null || count($parts) >= VEK_MAX_LEVELS || vek_local($param) === null) {
        return false;
    }
    foreach (vek_settings()['upload_folders'] as $folder) {
        if (array_slice($parts, 0, count($folder)) === $folder) {
            return true;
        }
    }
    return false;
}

/** Creates the folder parameter's folders one by one, each checked; true when it is a folder in the root. */
function vek_make_folder(string $param): bool
{
    $path = vek_settings()['data_root'];
    foreach (vek_parts($param) ?? [] as $part) {
        $path .= '/' . $part;
        if (!is_dir($path) && !@mkdir($path, 0755) && !is_dir($path)) {
            return false;
        }
        if (is_link($path) || !vek_inside($path)) {
            return false;
        }
    }
    return is_dir($path) && vek_inside($path) && !vek_in_script_folder($path);
}

/** Names the ";"-separated replies carry unambiguously; hidden names are not listed. */
function vek_listable(string $name): bool
{
    return $name !== '' && !str_starts_with($name, '.') && strpbrk($name, ";/\\") === false
        && !preg_match('/[\x00-\x1f\x7f]/', $name) && preg_match('//u', $name);
}

/** A name an upload may store: a plain, visible name the web server would never run. */
function vek_storable_name(string $name): bool
{
    if (!vek_listable($name) || strlen($name) > 255) {
        return false;
    }
    $pieces = explode('.', strtolower($name));
    foreach (array_slice($pieces, 1) as $piece) {
        if (in_array($piece, VEK_EXECUTABLE_PARTS, true)) {
            return false;
        }
    }
    return true;
}

/** GetManifest's filter: "*.xmc", ".xmc" and "xmc" all select *.xmc. */
function vek_matches_extension(string $name, string $extension): bool
{
    if ($extension === '') {
        return true;
    }
    $lowered = strtolower($name);
    $pattern = strtolower($extension);
    if (strpbrk($pattern, '*?') !== false) {
        return fnmatch($pattern, $lowered);
    }
    if (!str_starts_with($pattern, '.')) {
        $pattern = '.' . $pattern;
    }
    return str_ends_with($lowered, $pattern);
}

/** The sorted entries of a folder that a listing may show; empty when it cannot be read. */
function vek_entries(string $folder): array
{
    $names = @scandir($folder, SCANDIR_SORT_NONE);
    if ($names === false) {
        return [];
    }
    $names = array_values(array_filter($names,
        fn(string $name): bool => vek_listable($name) && !vek_hidden_entry($folder, $name)));
    sort($names, SORT_STRING);
    return $names;
}

/** Stores an uploaded file (the multipart part "file") as the upload scripts do, then replies. */
function vek_upload(bool $withRename): never
{
    vek_require_method('POST');
    $settings = vek_settings();
    $limit = $settings['upload_max_bytes'];
    $length = (int)($_SERVER['CONTENT_LENGTH'] ?? 0);
    if ($length > $limit + 64 * 1024) {
        vek_reply(413, VEK_UPLOAD_WRITE_FAILED);
    }
    $file = $_FILES['file'] ?? null;
    if (!is_array($file) || !is_int($file['error'] ?? null)) {
        vek_reply(200, VEK_UPLOAD_NO_FILE);
    }
    if ($file['error'] === UPLOAD_ERR_INI_SIZE || $file['error'] === UPLOAD_ERR_FORM_SIZE) {
        vek_reply(413, VEK_UPLOAD_WRITE_FAILED);
    }
    if ($file['error'] !== UPLOAD_ERR_OK || !is_uploaded_file($file['tmp_name'])) {
        vek_reply(200, VEK_UPLOAD_NO_FILE);
    }
    // The client may send its full local path; only the last part counts.
    $name = (string)$file['name'];
    $name = substr($name, max(strrpos($name, '/') === false ? 0 : strrpos($name, '/') + 1,
        strrpos($name, '\\') === false ? 0 : strrpos($name, '\\') + 1));
    $rename = $withRename ? vek_param('rename') : null;
    if ($rename !== null && $rename !== '') {
        $name = $rename;
    }
    if (!vek_storable_name($name)) {
        vek_reply(200, VEK_UPLOAD_NO_FILE);
    }
    $destination = vek_param('destination');
    if ($destination === null) {
        vek_reply(200, VEK_UPLOAD_BAD_DESTINATION);
    }
    if (!vek_writable_folder($destination)) {
        vek_reply(403, VEK_UPLOAD_BAD_DESTINATION);
    }
    if (!vek_make_folder($destination)) {
        vek_reply(200, VEK_UPLOAD_NO_FOLDER);
    }
    if ((int)$file['size'] > $limit || filesize($file['tmp_name']) > $limit) {
        vek_reply(413, VEK_UPLOAD_WRITE_FAILED);
    }
    $folder = vek_local($destination);
    $target = $folder . '/' . $name;
    // Only a plain file the uploads put there is ever replaced: never a
    // folder, a link or anything else.
    if (is_link($target) || (file_exists($target) && !is_file($target))) {
        vek_reply(200, VEK_UPLOAD_WRITE_FAILED);
    }
    // Written beside the target and renamed into place, so a reader never
    // sees half a file.
    $temporary = $folder . '/.upload-' . bin2hex(random_bytes(8));
    if (!move_uploaded_file($file['tmp_name'], $temporary)) {
        @unlink($temporary);
        vek_reply(200, VEK_UPLOAD_WRITE_FAILED);
    }
    @chmod($temporary, 0644);
    if (is_link($target) || (file_exists($target) && !is_file($target)) || !@rename($temporary, $target)) {
        @unlink($temporary);
        vek_reply(200, VEK_UPLOAD_WRITE_FAILED);
    }
    vek_reply(200, VEK_UPLOAD_OK);
}

/**
 * The MD5s of the tree's files, kept between requests in the file that the
 * settings' checksum_cache names, which only the scripts write. An entry is
 * keyed by the file's path below the data root and holds the file's size,
 * modification time, change time and inode: it answers only while all four
 * are what the file has now. A cache file that cannot be read, is larger than
 * VEK_CACHE_MAX_BYTES or whose checksum line does not match its content is
 * ignored, and so is any entry that is not well-formed: the files are hashed
 * again. The file is replaced whole through a rename, never written in place,
 * and holds at most checksum_cache_entries entries.
 */
final class VekChecksumCache
{
    /** @var array<string, array> path below the data root => [size, mtime, ctime, inode, md5] */
    private array $entries = [];
    /** @var array<string, true> the paths looked up by this request */
    private array $used = [];
    private bool $changed = false;

    private function __construct(private readonly string $file, private readonly int $limit,
        private readonly int $requestTime)
    {
    }

    /** The cache of the settings, read from its file (empty when there is none or it is unusable). */
    public static function open(): self
    {
        $settings = vek_settings();
        $cache = new self($settings['checksum_cache'], $settings['checksum_cache_entries'],
            (int)($_SERVER['REQUEST_TIME'] ?? time()));
        $cache->load();
        return $cache;
    }

    private function load(): void
    {
        if ($this->file === '' || $this->limit === 0) {
            return;
        }
        $size = @filesize($this->file);
        if ($size === false || $size > VEK_CACHE_MAX_BYTES) {
            return;
        }
        $text = @file_get_contents($this->file);
        $newline = $text === false ? false : strpos($text, "\n");
        if ($newline === false || !str_starts_with($text, VEK_CACHE_HEADER)) {
            return;
        }
        $body = substr($text, $newline + 1);
        if (substr($text, strlen(VEK_CACHE_HEADER), $newline - strlen(VEK_CACHE_HEADER)) !== md5($body)) {
            return;
        }
        $entries = json_decode($body, true, 3);
        if (is_array($entries)) {
            $this->entries = $entries;
        }
    }

    /**
     * The MD5 of the file at path ($relative below the data root) whose
     * stat() is $stat: the cached one while the entry fits the file, else
     * computed (and kept when the file did not change while it was read);
     * null when the file cannot be read.
     */
    public function md5(string $relative, string $path, array $stat): ?string
    {
        $this->used[$relative] = true;
        $key = [$stat['size'], $stat['mtime'], $stat['ctime'], $stat['ino']];
        $entry = $this->entries[$relative] ?? null;
        if (is_array($entry) && count($entry) === 5 && array_values(array_slice($entry, 0, 4)) === $key
            && is_string($entry[4] ?? null) && preg_match('/^[0-9a-f]{32}$/D', $entry[4])) {
            return $entry[4];
        }
        if ($entry !== null) {
            unset($this->entries[$relative]);
            $this->changed = true;
        }
        $checksum = @md5_file($path);
        if ($checksum === false) {
            return null;
        }
        // Kept only when the file did not change while it was read, and its
        // last change lies in an earlier second than this request: a change
        // later in the same second would leave all four values as they are.
        clearstatcache(true, $path);
        $after = @stat($path);
        if ($this->file !== '' && $after !== false && $stat['ctime'] < $this->requestTime
            && [$after['size'], $after['mtime'], $after['ctime'], $after['ino']] === $key) {
            $this->entries[$relative] = [...$key, $checksum];
            $this->changed = true;
        }
        return $checksum;
    }

    /**
     * Forgets the entries below the folder ($folder below the data root, ""
     * for the root) that this request did not look up: called after a walk
     * of the whole folder, which looked up every file that is still there.
     */
    public function forget_unused_below(string $folder): void
    {
        $prefix = $folder === '' ? '' : $folder . '/';
        foreach (array_keys($this->entries) as $path) {
            $path = (string)$path;
            if (!isset($this->used[$path]) && str_starts_with($path, $prefix)) {
                unset($this->entries[$path]);
                $this->changed = true;
            }
        }
    }

    /**
     * Writes the cache when this request changed it: the entries it looked
     * up first, then the others up to the bound, into a hidden temporary
     * file beside the cache that is renamed over it. Nothing is written when
     * the cache's folder is missing or not writable.
     */
    public function save(): void
    {
        if (!$this->changed || $this->file === '' || $this->limit === 0) {
            return;
        }
        $folder = dirname($this->file);
        if (!@is_dir($folder) || !@is_writable($folder)) {
            return;
        }
        $kept = array_intersect_key($this->entries, $this->used) + $this->entries;
        if (count($kept) > $this->limit) {
            $kept = array_slice($kept, 0, $this->limit, true);
        }
        $body = json_encode((object)$kept, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE);
        if ($body === false) {
            return;
        }
        $temporary = $folder . '/.' . basename($this->file) . '-' . bin2hex(random_bytes(8));
        $text = VEK_CACHE_HEADER . md5($body) . "\n" . $body;
        if (@file_put_contents($temporary, $text) !== strlen($text) || !@rename($temporary, $this->file)) {
            @unlink($temporary);
        }
    }
}
