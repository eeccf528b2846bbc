// Placeholder: the remote's page replaces this file.
'use strict';
