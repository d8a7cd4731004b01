<?php
// POST multipart destination, file: stores the file in the destination
// folder under the name it was sent with. "1;" or "-2".."-5".
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_upload(false);
