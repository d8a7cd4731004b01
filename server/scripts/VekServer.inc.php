<?php
// Shared by the update server's scripts: settings, path confinement and the
// replies. Everything a request names is hostile: every path is confined to
// the data root (no "..", no absolute path, no control character, no link
// that resolves outside), writes go only into the upload folders.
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

// Name parts the web server could run, refused in any part of an uploaded
// name ("x.php.txt" included).
const VEK_EXECUTABLE_PARTS = ['php', 'php3', 'php4', 'php5', 'php7', 'php8', 'phtml', 'pht', 'phps',
    'phar', 'inc', 'cgi', 'fcgi', 'shtml', 'asp', 'aspx', 'jsp', 'htaccess', 'htpasswd'];

/**
 * The settings: the file the web server names in VEK_SERVER_SETTINGS, else
 * /etc/vekupdate/server.ini when it exists, else the defaults (data root =
 * the folder holding scripts/, uploads anywhere below it except scripts/,
 * 256 MiB per upload).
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
    }
    $root = realpath($settings['data_root']);
    if ($root === false || !is_dir($root)) {
        vek_reply(500, VEK_FAILED);
    }
    $settings['data_root'] = $root;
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

/** True when the path, links resolved as far as it exists, lies in the data root. */
function vek_inside(string $path): bool
{
    $root = vek_settings()['data_root'];
    $probe = $path;
    $rest = '';
    while (($resolved = realpath($probe)) === false) {
        if (is_link($probe)) {
            return false; // a dangling link leads nowhere we know
        }
        $parent = dirname($probe);
        if ($parent === $probe) {
            return false;
        }
        $rest = '/' . basename($probe) . $rest;
        $probe = $parent;
    }
    $resolved .= $rest;
    return $resolved === $root || str_starts_with($resolved, $root . '/');
}

/** The local path of a path parameter, or null when it is refused. */
function vek_local(string $param): ?string
{
    $parts = vek_parts($param);
    if ($parts === null) {
        return null;
    }
    $full = vek_settings()['data_root'] . ($parts ? '/' . implode('/', $parts) : '');
    return vek_inside($full) ? $full : null;
}

/** The script folder, which no listing shows and no write reaches. */
function vek_is_script_folder(string $path): bool
{
    $resolved = realpath($path);
    return $resolved !== false && $resolved === realpath(__DIR__);
}

/**
 * True when the folder parameter may be written to: below the data root,
 * no hidden part, never the script folder, and inside one of the upload
 * folders (anywhere but scripts/ when none are set).
 */
function vek_writable_folder(string $param): bool
{
    $parts = vek_parts($param);
    if ($parts === null || vek_local($param) === null) {
        return false;
    }
    foreach ($parts as $part) {
        if (str_starts_with($part, '.')) {
            return false;
        }
    }
    $folders = vek_settings()['upload_folders'];
    if (!$folders) {
        return !$parts || $parts[0] !== 'scripts';
    }
    foreach ($folders as $folder) {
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
    return is_dir($path) && vek_inside($path) && !vek_is_script_folder($path);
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

/** The sorted entries of a folder; empty when it cannot be read. */
function vek_entries(string $folder): array
{
    $names = @scandir($folder, SCANDIR_SORT_NONE);
    if ($names === false) {
        return [];
    }
    $names = array_values(array_filter($names, 'vek_listable'));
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
