<?php
// GET dir, fileextension: "1", then name;size;Unix time of every file of the
// folder whose name has the extension; "-1" when the folder is none.
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_require_method('GET');
$folder = vek_local(vek_param('dir') ?? '');
if ($folder === null) {
    vek_reply(403, VEK_FAILED);
}
if (!is_dir($folder)) {
    vek_reply(200, VEK_FAILED);
}
$extension = vek_param('fileextension') ?? '';
$fields = ['1'];
foreach (vek_entries($folder) as $name) {
    $path = $folder . '/' . $name;
    if (!vek_inside($path) || !is_file($path) || !vek_matches_extension($name, $extension)) {
        continue;
    }
    $stat = @stat($path);
    if ($stat === false) {
        continue;
    }
    array_push($fields, $name, (string)$stat['size'], (string)$stat['mtime']);
}
vek_reply(200, implode(';', $fields));
